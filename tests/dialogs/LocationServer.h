#pragma once

// The reference server serving a given list of predefined locations.

#include "support/ServerFixture.h"
#include "support/TestUtil.h"

#include <QString>

#include <memory>

namespace vexa::test {

class LocationServer {
public:
    // locations: the location elements of the server's locations file.
    explicit LocationServer(const QString& locations)
    {
        m_data.write(QStringLiteral("locations.xml"),
            (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><xml>") + locations
                + QStringLiteral("</xml>"))
                .toUtf8());
        ServerFixture::Options options;
        options.dataDir = m_data.path();
        m_server = std::make_unique<ServerFixture>(options);
    }

    // Two locations: a network shared directory and an FTP site.
    static QString shareAndFtp()
    {
        return QStringLiteral("<location type=\"networkSharedDir\" name=\"R&amp;D share\">"
                              "<path>/srv/share/R&amp;D exports/</path><desc>Shared folder of R&amp;D</desc>"
                              "</location>"
                              "<location type=\"ftp\" name=\"Supplier FTP\">"
                              "<url>ftp://127.0.0.1:2121/incoming/</url><user>supplier</user>"
                              "<password>test-only-secret</password><desc>Supplier drop box</desc>"
                              "</location>");
    }

private:
    TempDir m_data;
    std::unique_ptr<ServerFixture> m_server;
};

} // namespace vexa::test
