#pragma once

#include "foundation/Types.h"

#include <QString>

namespace vexa::s3recipient {

// The method of a recipient entry that uploads the archive into an S3 location. The entry
// keeps the layout of a folder or FTP recipient (clsXml.h): an older program reading it
// finds every field where it expects one and delivers nothing for the unknown method.
inline const QString UploadToS3Method = QStringLiteral("UploadToS3Method");

// True for a location element of type "s3" (the server's location list, docs/s3.md).
bool isS3Location(const QString& locationXml);

// The location element as a recipient entry keeps it: its fields in one fixed order (url,
// bucket, prefix, region, addressing, accesskey, profile, linkdays, desc), each present,
// since a parsed entry keeps their values and not their names. Empty, with problem set,
// when the location is not a usable S3 location.
QString entryMarkup(const QString& locationXml, QString& problem);

// The location element again from item 8 of a recipient entry (its values in markup
// form); empty when the item is not such a list.
QString locationXmlOf(const NestedList& element);

} // namespace vexa::s3recipient
