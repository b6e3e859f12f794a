#pragma once

// Lets GoogleTest print a QString as its text when an expectation fails. Passwords are
// compared with EXPECT_TRUE so that they never reach the output.

#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
