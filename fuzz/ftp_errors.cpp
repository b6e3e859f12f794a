// FtpErrors.xml of the host client's download folder, read when an FTP connection starts.
// The host name is refused before any connection is tried.
#include "FuzzTarget.h"

#include "components/transfer/FtpClient.h"

using namespace Qt::StringLiterals;

VEXA_FUZZ_TARGET(ftp_errors)
{
    const QString path = vexa::fuzz::writeScratch(u"FtpErrors.xml"_s, vexa::fuzz::bytesOf(data, size));
    vexa::FtpClient client;
    client.Connect(u"not a host name"_s, u"user"_s, QString(), 1, path);
    vexa::fuzz::check(!client.lastError().isEmpty(), "a refused host without an error text");
    return 0;
}
