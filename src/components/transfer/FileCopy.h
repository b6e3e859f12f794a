#pragma once

#include <QString>

namespace vexa::transfer {

// How long a part file may lie untouched before a later delivery of the same name takes
// it for the leftover of an interrupted one (a copy in progress writes to it all the time).
inline constexpr int kStalePartMinutes = 10;

// The name of a copy in progress beside its target: ".NAME.RANDOM.vexa-part".
QString partFileName(const QString& targetFileName, quint32 random);

// Removes, in that folder only, the part files that earlier interrupted copies to
// fileName left there: ".NAME.RANDOM.vexa-part", and ".NAME.RANDOM.part" of earlier
// versions, untouched for kStalePartMinutes. Nothing else is touched. Returns how many
// went.
int removeStaleParts(const QString& folder, const QString& fileName);

// Copies source to target through a part file beside the target, computing the SHA-256
// of the source while copying, then reads the part file back and compares its size and
// SHA-256 with the source's before renaming it over the target. A failure raises a
// VexaError whose description says what went wrong; the part file is removed and an
// older file under the target's name stays as it was. Stale part files of the same name
// are removed first.
void copyVerified(const QString& source, const QString& target);

} // namespace vexa::transfer
