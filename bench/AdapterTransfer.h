// The child side of the transfer benchmarks: one upload or download through the HTTP
// adapter against the server on 127.0.0.1, as the wizard's own process would make it.
#pragma once

#include "components/transfer/HttpAdapter.h"

#include <QString>

#include <cstdio>

namespace bench {

// mode "upload" or "download"; the server's user's token comes from the parent in
// VEXA_BENCH_TOKEN, off the command line. Returns the exit status: 0 on success.
inline int adapterTransfer(const QString& mode, quint16 port, const QString& remote, const QString& local)
{
    using namespace Qt::StringLiterals;
    const QString transfer = u"/FileTransfer/file_transfer"_s;
    const vexa::ScopedHttpCredentials login(
        u"127.0.0.1"_s, port, QString::fromLocal8Bit(qgetenv("VEXA_BENCH_TOKEN")));
    vexa::HttpAdapter adapter;
    qint32 status = -1;
    QString error;
    QString third;
    if (mode == u"upload"_s)
        adapter.UploadFile(u"127.0.0.1"_s, port, transfer, remote, local, true, status, error, third);
    else
        adapter.DownloadFile(u"127.0.0.1"_s, port, transfer, remote, local, true, status, error, third);
    if (status != 0)
        std::fprintf(stderr, "adapter %s failed: %s\n", qPrintable(mode), error.toLocal8Bit().constData());
    return status == 0 ? 0 : 1;
}

} // namespace bench
