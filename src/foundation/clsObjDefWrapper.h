#pragma once

#include <QString>

#include <memory>

namespace vexa {

namespace velmmetadata2 {
class IMetaData;
}

// Questions about the PLM object model, forwarded one to one to the host's metadata
// component (velmmetadata2.IMetaData), which is created with the wrapper and released
// with it. A failure of the component reaches the caller.
class clsObjDefWrapper {
public:
    // Raises error 429 when the metadata component cannot be created.
    clsObjDefWrapper();
    ~clsObjDefWrapper();
    clsObjDefWrapper(const clsObjDefWrapper&) = delete;
    clsObjDefWrapper& operator=(const clsObjDefWrapper&) = delete;

    // True for an object type, false for a link type.
    bool IsPdmObject(const QString& objectType);
    QString GetLinkTitle(const QString& objectType, const QString& linkType);
    // The flag is passed through; what it means is the component's business.
    QString GetTovakField(const QString& objectType, const QString& attributeKey, bool flag);

private:
    std::unique_ptr<velmmetadata2::IMetaData> m_objMetaData;
};

} // namespace vexa
