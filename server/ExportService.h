#pragma once

// The export service that the VexaExportXml client calls: setups and setup data, package
// existence per user, the export request and the locations. Every operation is a POST of
// a small XML text to "/Export/<operation>" and answers XML. See docs/server-protocol.md.

namespace vexa::server {

class AppServer;

void addExportRoutes(AppServer& server);

} // namespace vexa::server
