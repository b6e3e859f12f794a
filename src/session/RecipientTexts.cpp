/*
 * Joins resource strings into the default subject, size and body texts of a recipient's mails.
 * Both bodies open with greeting(), which puts the name before or after the salutation depending
 * on the language.
 */
#include "session/RecipientTexts.h"

#include "foundation/ProcessState.h"
#include "foundation/modGlobal.h"

using namespace Qt::StringLiterals;

namespace vexa::recipientTexts {

namespace {

const QString kCrLf = u"\r\n"_s;

QString greeting()
{
    const QString dear = resText(u"DLG_DEAR"_s);
    const QString name = resText(u"DLG_BP_NAME"_s);
    if (processState().resourceTexts.language.trimmed() == u"2"_s)
        return name + u' ' + dear;
    return dear + u' ' + name;
}

} // namespace

QString DefaultMessageBody()
{
    return greeting() + kCrLf + resText(u"DLG_MSG_ATTACHED"_s) + kCrLf + resText(u"DLG_MSG_REGARDS"_s) + kCrLf
        + resText(u"DLG_USER_NAME"_s) + u'.';
}

QString DefaultNotificationBody(const QString& link)
{
    QString body = greeting() + kCrLf + resText(u"DLG_NOTIFY_CLICK_1"_s) + u" <file:"_s + link + u"> "_s
        + resText(u"DLG_NOTIFY_CLICK_2"_s) + kCrLf + resText(u"DLG_MSG_REGARDS"_s) + kCrLf
        + resText(u"DLG_USER_NAME"_s) + u'.';
    // A link that brings its own scheme must lose the prefix added above: file:ftp:x becomes
    // ftp:x. The sftp form needs its own replacement, since file:sftp: does not contain file:ftp:.
    body.replace(u"file:ftp:"_s, u"ftp:"_s);
    body.replace(u"file:sftp:"_s, u"sftp:"_s);
    return modGlobal::EncodeXmlText(body);
}

QString DefaultSubject()
{
    return resText(u"DLG_MSG_SUBJECT"_s) + u' ' + resText(u"DLG_PACKAGE_NAME"_s);
}

QString DefaultSize()
{
    return resText(u"DLG_MSG_SIZE"_s);
}

} // namespace vexa::recipientTexts
