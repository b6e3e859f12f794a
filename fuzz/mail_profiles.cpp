// The user's mail profiles file.
#include "FuzzTarget.h"

#include "mail/MailProfiles.h"

using namespace Qt::StringLiterals;

VEXA_FUZZ_TARGET(mail_profiles)
{
    const QString path = vexa::fuzz::writeScratch(u"mail-profiles.xml"_s, vexa::fuzz::bytesOf(data, size));
    const vexa::mail::MailProfiles profiles = vexa::mail::loadMailProfiles(path);
    // Exactly one of the two must hold: loaded with an empty error, or not loaded with a text.
    vexa::fuzz::check(profiles.loaded == profiles.error.isEmpty(),
        "a profiles file neither loaded nor refused with a reason");
    // Whether a problem is found does not matter, only that the examination ends normally.
    for (const vexa::mail::MailProfile& profile : profiles.profiles)
        (void)vexa::mail::profileProblem(profile);
    return 0;
}
