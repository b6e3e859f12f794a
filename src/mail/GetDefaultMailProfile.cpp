/*
 * Reads the profiles file anew on each call; empty when unusable.
 */
#include "foundation/modApi.h"

#include "mail/MailProfiles.h"

namespace vexa::modApi {

QString GetDefaultMailProfile()
{
    return mail::loadMailProfiles().defaultProfile;
}

} // namespace vexa::modApi
