#pragma once

// What every reader of recipient documents promises: a nested list no deeper than the
// documents it came from may be, walked here without recursion.

#include "FuzzTarget.h"
#include "foundation/Types.h"
#include "foundation/XmlLimits.h"

#include <utility>
#include <vector>

namespace vexa::fuzz {

inline void checkNesting(const NestedList& list)
{
    std::vector<std::pair<const NestedList*, int>> open{{&list, 1}};
    while (!open.empty()) {
        const auto [at, depth] = open.back();
        open.pop_back();
        check(depth <= limits::kMaxXmlDepth, "a nested list deeper than any document may be");
        for (int i = 1; i <= at->count(); ++i)
            if (at->isList(i))
                open.push_back({&at->list(i), depth + 1});
    }
}

} // namespace vexa::fuzz
