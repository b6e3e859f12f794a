#pragma once

// One fuzz target per kind of outside input. Each target file defines its entry with
// VEXA_FUZZ_TARGET(name) { ... }: built for libFuzzer (VEXA_LIBFUZZER) the entry is
// LLVMFuzzerTestOneInput and the file becomes the program fuzz_<name>; in the normal build
// every target joins the one program fuzz_replay, which runs each target over its seeds
// and the reproducers of past faults.
//
// A target drives the program's own reader the way the program does and checks what the
// reader promises; a broken promise aborts, which libFuzzer and fuzz_replay report.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace vexa::fuzz {

using Entry = int (*)(const uint8_t* data, size_t size);

struct Registration {
    Registration(const char* name, Entry entry);
};

// Called once before the first input: a Qt application object, the components of this
// project registered, and a scratch folder of this process.
void initialize();

inline QByteArray bytesOf(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}
inline QString textOf(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// A folder of this process, removed when it ends; every name below it is free to use.
QString scratchDir();
// Writes the input to name below the scratch folder (sub-folders made) and returns the path.
QString writeScratch(const QString& name, const QByteArray& bytes);
// A fixture of the project's tests, by its path below tests/data.
QByteArray fixture(const QString& relative);

// Aborts with the message when a reader broke its promise.
void check(bool condition, const char* what);

} // namespace vexa::fuzz

#ifdef VEXA_LIBFUZZER
#define VEXA_FUZZ_TARGET(name)                                                                               \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                                                       \
    {                                                                                                        \
        ::vexa::fuzz::initialize();                                                                          \
        return 0;                                                                                            \
    }                                                                                                        \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define VEXA_FUZZ_TARGET(name)                                                                               \
    static int fuzz_##name(const uint8_t* data, size_t size);                                                \
    static const ::vexa::fuzz::Registration registration_##name(#name, fuzz_##name);                         \
    static int fuzz_##name(const uint8_t* data, size_t size)
#endif
