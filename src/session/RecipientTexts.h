#pragma once

#include <QString>

namespace vexa::recipientTexts {

// The default texts of a recipient's package mail and notification, in the user's
// language. Subjects, sizes and bodies are plain text except the notification body, which
// comes XML-escaped.
QString DefaultMessageBody();
QString DefaultNotificationBody(const QString& link);
QString DefaultSubject();
QString DefaultSize();

} // namespace vexa::recipientTexts
