#pragma once

// A real S3 gateway (Ceph's radosgw on a one-node cluster, started by the shared fixture
// script s3-rgw.sh) on 127.0.0.1, shared by every test of the process: the first test that
// asks starts it, and the environment that S3Gateway::environment() gives stops it when
// the tests end. Objects live in the OSD's memory. Under ctest, where every test is a
// process of its own, the run starts one gateway for all of them (s3-gateway.sh) in
// build/tests/s3-gateway (or VEXA_S3_GATEWAY_DIR); the tests use that one and leave it
// running.
//
// The script needs root and the Ceph packages; without them the gateway does not start
// and error() gives the reason to skip with.

#include <QString>

#include <gtest/gtest.h>

namespace vexa::test {

class S3Gateway {
public:
    static S3Gateway& shared();
    // Add once per test program (AddGlobalTestEnvironment); stops the shared gateway.
    static ::testing::Environment* environment();

    bool running() const { return m_port != 0; }
    QString error() const { return m_error; }

    QString endpoint() const { return m_endpoint; } // "http://127.0.0.1:PORT"
    quint16 port() const { return m_port; }
    QString accessKeyId() const { return m_access; }
    QString secret() const { return m_secret; }

    // Makes a bucket; the error (empty on success) names the gateway's answer.
    QString createBucket(const QString& bucket) const;
    // curl's HTTP status of a plain GET of the URL, the body written to outputPath.
    int curlGet(const QString& url, const QString& outputPath) const;

    void stop();

private:
    S3Gateway();
    // Takes the gateway (or the reason there is none) that s3-gateway.sh left in dir;
    // false when dir holds neither.
    bool joinRunning(const QString& dir);
    QString m_dir;
    QString m_script;
    QString m_endpoint;
    QString m_access;
    QString m_secret;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace vexa::test
