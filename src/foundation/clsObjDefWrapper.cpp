/*
 * Passes each question about object and link types unchanged to a metadata component that the
 * wrapper creates and owns.
 */
#include "foundation/clsObjDefWrapper.h"

#include "components/ClassNames.h"
#include "components/HostComponents.h"

namespace vexa {

clsObjDefWrapper::clsObjDefWrapper()
    : m_objMetaData(CreateObject<velmmetadata2::IMetaData>(classname::MetaData))
{
}

// Defined here because the header only forward-declares IMetaData, and unique_ptr needs the
// complete type to delete it.
clsObjDefWrapper::~clsObjDefWrapper() = default;

bool clsObjDefWrapper::IsPdmObject(const QString& objectType)
{
    return m_objMetaData->IsPdmObject(objectType);
}

QString clsObjDefWrapper::GetLinkTitle(const QString& objectType, const QString& linkType)
{
    return m_objMetaData->GetLinkTitle(objectType, linkType);
}

QString clsObjDefWrapper::GetTovakField(const QString& objectType, const QString& attributeKey, bool flag)
{
    return m_objMetaData->GetTovakField(objectType, attributeKey, flag);
}

} // namespace vexa
