/*
 * Carries failures as one value of number, description and source, and folds other exceptions into
 * that same form, so callers handle a single type.
 */
#include "foundation/VexaError.h"

#include <new>

namespace vexa {

VexaError::VexaError(qint32 number_, QString description_, QString source_)
    : number(number_)
    , description(std::move(description_))
    , source(std::move(source_))
{
}

const char* VexaError::what() const noexcept
{
    // The text is held in a member because the returned pointer must outlive this call; the next
    // call replaces it.
    m_what = description.toStdString();
    return m_what.c_str();
}

VexaError toVexaError(std::exception_ptr error)
{
    // VexaError and bad_alloc derive from std::exception, so their handlers must come before the
    // general one.
    try {
        std::rethrow_exception(error);
    } catch (const VexaError& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return VexaError(7, QStringLiteral("Out of memory"));
    } catch (const std::exception& e) {
        return VexaError(kVexaErrorNumber, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return VexaError(kVexaErrorNumber, QStringLiteral("Unknown failure"));
    }
}

} // namespace vexa
