#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <string>

namespace vexa {

// The one error type of the program. Numbers follow the automation conventions the
// host family uses (for example 9 for an index out of range, 429 for a component that
// cannot be created), so a message names the same number the user would see elsewhere.
class VexaError : public std::exception {
public:
    VexaError() = default;
    VexaError(qint32 number, QString description, QString source = {});

    const char* what() const noexcept override;

    qint32 number = 0;
    QString description;
    QString source;

private:
    mutable std::string m_what;
};

// The program's own error number 0x800403E8.
inline constexpr qint32 kVexaErrorNumber = -2147220504;

namespace errc {
inline constexpr qint32 InvalidArgument = 5; // "Invalid procedure call or argument"
inline constexpr qint32 OutOfRange = 9; // "Subscript out of range"
inline constexpr qint32 TypeMismatch = 13; // "Type mismatch"
inline constexpr qint32 FileNotFound = 53; // "File not found"
inline constexpr qint32 PermissionDenied = 70; // "Permission denied"
inline constexpr qint32 PathNotFound = 76; // "Path not found"
inline constexpr qint32 ObjectRequired = 424; // "Object required"
inline constexpr qint32 CannotCreate = 429; // "ActiveX component can't create object"
inline constexpr qint32 DuplicateKey = 457; // key already in a collection
} // namespace errc

// Turns any exception escaping a callable into a VexaError; unknown exceptions get the
// program's own number.
VexaError toVexaError(std::exception_ptr error);

// Skip-on-failure: runs one statement and swallows its failure.
template <class F> void attempt(F&& f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (...) {
    }
}

// Report-and-abort: runs the body; on failure shows the error report with the location
// text ("clsExport:PerformExport") and returns false. Defined in modGlobal.cpp next to
// ShowError.
bool reportErrors(const QString& location, const std::function<void()>& body);

} // namespace vexa
