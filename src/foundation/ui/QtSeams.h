#pragma once

namespace vexa {

// Installs the Qt implementations of the message-box, dialog, file-dialog and desktop
// seams. Called once by the program's main().
void installQtSeams();

} // namespace vexa
