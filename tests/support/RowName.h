#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vexa::test {

// The name generator of a table whose rows carry a `name`: ctest then lists each row by
// it. GoogleTest takes letters, digits and "_" only, so anything else becomes "_".
struct RowName {
    template <class Row> std::string operator()(const ::testing::TestParamInfo<Row>& row) const
    {
        std::string name = row.param.name;
        for (char& c : name)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
                c = '_';
        return name;
    }
};

} // namespace vexa::test
