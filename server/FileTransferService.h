#pragma once

// "/FileTransfer/file_transfer": files and folders below the transfer root of the data
// folder. GET downloads, PUT uploads (the body is the file), POST with
// action=createFolder creates a folder; every request names its server path in the query
// parameter "path". See docs/server-protocol.md.

namespace vexa::server {

class AppServer;

inline constexpr const char* kFileTransferPath = "/FileTransfer/file_transfer";

void addFileTransferRoutes(AppServer& server);

} // namespace vexa::server
