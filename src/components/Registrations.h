#pragma once

namespace vexa {

// Each registers its group of this project's component implementations.
void registerHostComponents(); // components/host
void registerSiblingComponents(); // components/sibling
void registerTransferComponents(); // components/transfer (HTTP and FTP)

// The components with windows (criteria editor, query dialog); called by the program's
// main() and the user-interface tests after registerCoreComponents().
void registerUiComponents();

} // namespace vexa
