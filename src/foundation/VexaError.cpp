/*
 * Carries a failure's number, text and source as one exception type, and maps other exceptions
 * onto it.
 */
#include "foundation/VexaError.h"

#include "foundation/ProcessState.h"

#include <new>

using namespace Qt::StringLiterals;

namespace vexa {

VexaError::VexaError(qint32 number_, QString description_, QString source_)
    : number(number_)
    , description(std::move(description_))
    , source(std::move(source_))
{
}

const char* VexaError::what() const noexcept
{
    // Kept in a member because the returned pointer must outlive this call; the next what()
    // overwrites the text.
    m_what = description.toStdString();
    return m_what.c_str();
}

VexaError toVexaError(std::exception_ptr error)
{
    // error must not be null. VexaError and bad_alloc are caught before their base std::exception,
    // or their own numbers would be lost.
    try {
        std::rethrow_exception(error);
    } catch (const VexaError& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return VexaError(7, resTextOr(u"MSG_ERR_OUT_OF_MEMORY"_s, u"Out of memory"_s));
    } catch (const std::exception& e) {
        return VexaError(kVexaErrorNumber, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return VexaError(kVexaErrorNumber, resTextOr(u"MSG_ERR_UNKNOWN"_s, u"Unknown failure"_s));
    }
}

} // namespace vexa
