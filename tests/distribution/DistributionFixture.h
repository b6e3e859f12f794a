#pragma once

// What every distribution test needs: the seams, distinct resource texts, the
// recipient-type pictures, a package folder with an archive, the client folders the
// environment names, and recipient entries built and parsed the way the wizard does.

#include "distribution/clsDistribution.h"
#include "foundation/ImageList.h"
#include "foundation/ProcessState.h"
#include "foundation/Types.h"
#include "foundation/clsXml.h"
#include "foundation/modGlobal.h"
#include "support/FakeSeams.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>

#include <gtest/gtest.h>

#include <memory>

namespace vexa::test {

using namespace Qt::StringLiterals;

// Distinct, readable texts for every key the distribution shows, so a test can spell out
// a whole message as the user reads it.
inline void setDistributionTexts()
{
    ResourceTexts& t = processState().resourceTexts;
    t.setText(u"MSG_EXPORT_TITLE"_s, u"Parcel Export"_s);
    t.setText(u"MSG_DISTRIBUTION_ERROR_1"_s, u"- Delivery problem"_s);
    t.setText(u"MSG_DISTRIBUTION_ERROR_2"_s, u"The package could not be delivered"_s);
    t.setText(u"MSG_DISTRIBUTION_ERROR_5"_s, u"to"_s);
    t.setText(u"MSG_DISTRIBUTION_ERROR_3"_s, u"Upload failed at:"_s);
    t.setText(u"MSG_DISTRIBUTION_ERROR_4"_s, u"as user"_s);
    t.setText(u"MSG_CHK_WITH_SYSTEM_ADMIN"_s, u"Ask your administrator."_s);
    t.setText(u"MSG_UNABLE_TO_COPY"_s, u"Could not copy into"_s);
    t.setText(u"MSG_FTP_SIZE_NOT_CONFIRMABLE"_s, u"Stored on %1, but its size cannot be read there."_s);
    t.setText(u"MSG_NOTIFY_NOT_SENT"_s, u"Delivered, but no notice to %1: %2"_s);
    t.setText(u"MSG_MAIL_PARTLY_REFUSED"_s, u"Mailed to the others of %1, refused: %2"_s);
    t.setText(u"LBL_COMPLETED"_s, u"- Done"_s);
    t.setText(u"LBL_LIMIT_MSG_1"_s, u"These recipients got no mail."_s);
    t.setText(u"LBL_LIMIT_MSG_2"_s, u"The package is over their limit."_s);
    t.setText(u"LBL_LIMIT_MSG_3"_s, u" MB is the package."_s);
    t.setText(u"LBL_SAVE_TO"_s, u"Save a copy elsewhere?"_s);
    t.setText(u"YES"_s, u"Yes, save"_s);
    t.setText(u"NO"_s, u"No, thanks"_s);
    t.setText(u"LIMIT_COL_0_HEADER"_s, u"Who"_s);
    t.setText(u"LIMIT_COL_1_HEADER"_s, u"Limit (MB)"_s);
    t.setText(u"MSG_TRL_TITLE_POST_FAILED"_s, u"Trellis post failed"_s);
    t.setText(u"MSG_TRL_CONNECT_FAILED"_s, u"Trellis did not answer."_s);
    t.setText(u"MSG_TRL_TITLE_CONNECT_FAILED"_s, u"No Trellis"_s);
    t.setText(u"DLG_BP_NAME"_s, u"%%PARTNER%%"_s);
    t.setText(u"DLG_USER_NAME"_s, u"%%SENDER%%"_s);
    t.setText(u"DLG_PACKAGE_NAME"_s, u"%%PACKAGE%%"_s);
}

inline QIcon colouredIcon(Qt::GlobalColor colour)
{
    QPixmap p(16, 16);
    p.fill(colour);
    return QIcon(p);
}

// What a recipient entry holds, in plain text; the builders escape it as the wizard does.
struct Recipient {
    QString to;
    QString location; // folder, or the typed address text
    QString notify = u"0"_s;
    QString method;
    QString locationMarkup = u"<LOCATION></LOCATION>"_s;
    QString bpType = u"USERS"_s;
    QString notifyAddresses;
    QString notifySubject;
    QString notifyMessage;
    QString mailAddresses;
    QString mailSubject;
    QString mailSize;
    QString mailMessage;
};

inline NestedList entry(const Recipient& r)
{
    clsXml xml;
    xml.InitAddressList();
    const QString fragment = xml.BuildRecipientXml(r.to, r.location, r.notify, r.method, xml.strXml,
        r.locationMarkup, r.bpType, r.notifyAddresses, modGlobal::EncodeXmlText(r.notifySubject), QString(),
        modGlobal::EncodeXmlText(r.notifyMessage), r.mailAddresses, modGlobal::EncodeXmlText(r.mailSubject),
        modGlobal::EncodeXmlText(r.mailSize), modGlobal::EncodeXmlText(r.mailMessage));
    NestedList parsed = xml.XmlToCollection(fragment);
    EXPECT_FALSE(parsed.isEmpty()) << fragment.toStdString();
    return parsed;
}

inline Recipient folder(const QString& to, const QString& location, const QString& notify = u"0"_s)
{
    Recipient r;
    r.to = to;
    r.location = location;
    r.notify = notify;
    r.method = u"SaveMethod"_s;
    return r;
}

// A location of the server's list, as the location list dialog hands it over.
inline QString ftpLocation(const QString& url, const QString& user, const QString& password)
{
    using modGlobal::EncodeXmlText;
    return u"<location type=\"ftp\" name=\"Drop box\"><url>"_s + EncodeXmlText(url) + u"</url><user>"_s
        + EncodeXmlText(user) + u"</user><password>"_s + EncodeXmlText(password)
        + u"</password><desc>partner drop box</desc></location>"_s;
}

inline Recipient ftp(const QString& to, const QString& url, const QString& user, const QString& password,
    const QString& notify = u"0"_s)
{
    Recipient r;
    r.to = to;
    r.location = url;
    r.notify = notify;
    r.method = u"UploadToFtpMethod"_s;
    r.locationMarkup = ftpLocation(url, user, password);
    r.bpType = u"SUPPLIER"_s;
    return r;
}

inline Recipient mail(const QString& to, const QString& addresses, const QString& size,
    const QString& bpType = u"CUSTOMER"_s, const QString& notify = u"0"_s)
{
    Recipient r;
    r.to = to;
    r.location = addresses;
    r.notify = notify;
    r.method = u"SendToEmailMethod"_s;
    r.bpType = bpType;
    r.mailAddresses = addresses;
    r.mailSubject = u"Package %%PACKAGE%%"_s;
    r.mailSize = size;
    r.mailMessage = u"Dear %%PARTNER%%,\r\nhere is the package.\r\n%%SENDER%%"_s;
    return r;
}

inline NestedList list(std::initializer_list<Recipient> recipients)
{
    NestedList all;
    for (const Recipient& r : recipients)
        all.append(entry(r));
    return all;
}

class DistributionTest : public ::testing::Test {
protected:
    DistributionTest()
        : m_clientHome("VELM_CLIENT_RESOURCE_HOME", dir.mkdir(u"client"_s))
        , m_mailProfiles("VEXA_MAIL_PROFILES", mailProfilesPath())
    {
        setDistributionTexts();
        processState().appDataRootCache = dir.mkdir(u"appdata"_s) + u"/"_s;
        auto images = std::make_shared<ImageList>();
        images->add(u"USERS"_s, colouredIcon(Qt::red));
        images->add(u"SUPPLIER"_s, colouredIcon(Qt::green));
        images->add(u"CUSTOMER"_s, colouredIcon(Qt::blue));
        processState().recipientTypeImages = images;
        packageDir = dir.mkdir(u"Export/Temp/ExportedPackage"_s) + u"/"_s;
    }

    // The user's mail profiles file; there is none until a test writes it.
    QString mailProfilesPath() const { return dir.file(u"mail-profiles.xml"_s); }

    // The download folder the FTP delivery hands the error file from.
    QString downloadDir() const { return dir.file(u"client/config/download/"_s); }

    // Writes the package archive with a byte pattern and returns its path.
    QString writeArchive(const QString& packageName, qint64 size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 7919) >> 3);
        archiveBytes = bytes;
        return dir.write(u"Export/Temp/ExportedPackage/"_s + packageName + u".zip"_s, bytes);
    }

    qint16 status() const { return processState().intDistributionStatus; }

    // The text of every message box shown so far.
    QStringList messages() const
    {
        QStringList texts;
        for (const auto& shown : seams.box->shown)
            texts << shown.text;
        return texts;
    }

    SeamFixture seams;
    TempDir dir;
    QString packageDir;
    QByteArray archiveBytes;

private:
    ScopedEnv m_clientHome;
    ScopedEnv m_mailProfiles;
};

} // namespace vexa::test
