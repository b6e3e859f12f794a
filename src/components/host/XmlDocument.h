#pragma once

#include "components/XmlDocument.h"

namespace vexa::host {

// velmxml.XmlDocument: a pugixml document.
class XmlDocument final : public IXmlDocument {
public:
    // Any encoding pugixml detects (UTF-8, or UTF-16 with a byte-order mark). On failure
    // the document is empty and errorText names the file, the cause and the position.
    bool load(const QString& path, QString& errorText) override;
    pugi::xml_document& document() override { return m_doc; }
    // Without indentation and without a declaration: the text's encoding is the one its
    // writer chooses, so a declaration read from the file could only contradict it.
    QString xmlText() override;

private:
    pugi::xml_document m_doc;
    qint64 m_loadedSize = 0;
};

} // namespace vexa::host
