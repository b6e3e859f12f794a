// The incompressible file the transfer benchmarks move: xorshift noise, written a MiB at a
// time so its size never decides the benchmark's memory.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace bench {

inline bool writeNoiseFile(const QString& path, qint64 mib)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (qint64 i = 0; i < mib; ++i) {
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (qsizetype w = 0; w < block.size() / qsizetype(sizeof(quint64)); ++w) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[w] = x;
        }
        if (f.write(block) != block.size())
            return false;
    }
    return f.flush();
}

} // namespace bench
