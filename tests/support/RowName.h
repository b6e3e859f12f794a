#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace vexa::test {

// A row's name as GoogleTest takes it (letters, digits, "_"): every run of other
// characters becomes one "_". A text that had to change gets the row's index appended, so
// rows that differ only in such characters keep names of their own.
inline std::string rowName(std::string_view text, std::size_t index)
{
    std::string name;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    if (name.empty())
        name = text.empty() ? "empty" : "symbols";
    if (name != text)
        name += '_' + std::to_string(index);
    return name;
}

// The name generator of a table whose rows carry a `name`: ctest then lists each row by it.
struct RowName {
    template <class Row> std::string operator()(const ::testing::TestParamInfo<Row>& row) const
    {
        return rowName(row.param.name, row.index);
    }
};

} // namespace vexa::test
