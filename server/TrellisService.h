#pragma once

// "Trellis/ExportToTrellis": the Trellis collaboration service. A POST whose body is an
// ExportRequest XML text (LOGIN, GET_MEMBERS, POST_PUBLICATION) gets an XML answer with a
// Result element ("OK" or "ERROR"), a ResponseError with its errorMessage on failure, and
// the data in ExportResponse. Every request is checked against the sender's password; a
// refused request gets an error answer and no data. Members, projects and password hashes
// come from "trellis/" of the data folder; see docs/server-protocol.md.

#include <optional>
#include <string>

namespace vexa::server {

class AppServer;

inline constexpr const char* kTrellisServicePath = "/Trellis/ExportToTrellis";

void addTrellisRoutes(AppServer& server);

// The export folder of the member (relative to the transfer root, ending in "/") when the
// password is the member's; nullopt otherwise. The file transfer takes a member's uploads
// with these credentials. The log-in back-off applies: HttpError 429 while the name or the
// client's address must wait.
std::optional<std::string> trellisUploadFolder(
    AppServer& server, const std::string& name, const std::string& password, const std::string& peer);

// Password hashes as the members file keeps them: "pbkdf2-sha256$ITERATIONS$SALT$HASH"
// with PBKDF2-HMAC-SHA256, a random 16-byte salt per hash and a 32-byte result, both
// base64.
inline constexpr int kDefaultPasswordIterations = 600000;
std::string hashTrellisPassword(const std::string& password, int iterations = kDefaultPasswordIterations);
// False for a wrong password and for a stored text that is no hash of this form.
bool verifyTrellisPassword(const std::string& password, const std::string& stored);

// vexa-appserver --hash-password: reads one password line from standard input and prints
// its hash for the members file. Returns the process's exit code.
int hashPasswordCommand();

} // namespace vexa::server
