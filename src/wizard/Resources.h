#pragma once

namespace vexa::wizard {

// Makes the icons compiled into the user-interface library available (a static library's
// resources are only linked in when referenced). Safe to call more than once.
void initIconResources();

} // namespace vexa::wizard
