// The known_hosts file the SFTP connections check a server's host key against.
#include "FuzzTarget.h"

#include "components/transfer/KnownHosts.h"

using namespace Qt::StringLiterals;

// Writes the input to a file, has readKnownHosts pick out what concerns one server, and checks the
// lines kept, the line numbers skipped and the revoked keys.
VEXA_FUZZ_TARGET(known_hosts)
{
    const QByteArray content = vexa::fuzz::bytesOf(data, size);
    const QString path = vexa::fuzz::writeScratch(u"known_hosts"_s, content);
    const vexa::transfer::KnownHostsForServer known
        = vexa::transfer::readKnownHosts(path, u"Drop.Example"_s, 2222);
    vexa::fuzz::check(known.problem.isEmpty(), "a small regular file refused");
    // libssh2 gets only well-formed lines under the name it looks the server up with.
    for (const QByteArray& line : known.lines.split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split(' ');
        vexa::fuzz::check(fields.size() == 3, "a line for libssh2 without exactly three fields");
        // A port other than 22 puts the name in brackets with the port after it; the capitals must
        // stay as given.
        vexa::fuzz::check(fields[0] == "[Drop.Example]:2222", "a line for libssh2 under another name");
        vexa::fuzz::check(!line.contains('\r') && !line.contains('\0'), "a control character for libssh2");
    }
    // The last line may lack a newline: "a\nb" has one newline but two lines, and empty input
    // counts as one line.
    const qsizetype lineCount = content.count('\n') + 1;
    for (const int number : known.badLines)
        vexa::fuzz::check(number >= 1 && number <= lineCount, "a skipped line that is not in the file");
    for (const QByteArray& blob : known.revoked)
        vexa::fuzz::check(blob.size() >= 4, "a revoked key without a type");
    return 0;
}
