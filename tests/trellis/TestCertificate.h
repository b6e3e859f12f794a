#pragma once

#include "support/TestUtil.h"

#include <QString>

namespace vexa::test {

// A self-signed certificate for 127.0.0.1 with its key, made fresh in a temporary folder
// so that no key is kept in the repository and none expires.
class TestCertificate {
public:
    TestCertificate();
    QString certificateFile() const { return m_dir.file(QStringLiteral("cert.pem")); }
    QString keyFile() const { return m_dir.file(QStringLiteral("key.pem")); }

private:
    TempDir m_dir;
};

} // namespace vexa::test
