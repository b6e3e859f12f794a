#pragma once

// A wizard on its recipients step, opened by a real start-up ("SELECTED" on an item list)
// against the reference server, which serves the setups and predefined locations of
// tests/data/recipients/server. A test chooses what else the user has: a recent-recipients
// file, a mail profile (its address book is tests/data/recipients/contacts.vcf; its SMTP
// server is never contacted) and a Trellis server named by the connections file.

#include "foundation/ProcessState.h"
#include "foundation/clsXml.h"
#include "foundation/modGlobal.h"
#include "session/ui/clsExport.h"
#include "support/SessionFixture.h"
#include "support/SmtpFixture.h"
#include "support/TestUtil.h"
#include "support/TrellisServerFixture.h"
#include "trellis/QStringPrinter.h"
#include "wizard/frmExport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace vexa::test {

// A control of a dialog the test is filling.
template <class W> W* control(QWidget& dialog, const char* name)
{
    W* widget = dialog.findChild<W*>(QString::fromLatin1(name));
    if (!widget)
        ADD_FAILURE() << "no control " << name << " in " << dialog.objectName().toStdString();
    return widget;
}

inline void press(QWidget& dialog, const char* name)
{
    if (auto* button = control<QAbstractButton>(dialog, name))
        QTest::mouseClick(button, Qt::LeftButton);
}

class RecipientsTest : public ::testing::Test {
public:
    RecipientsTest()
        : m_session(sessionOptions())
    {
    }

    static SessionFixture::Options sessionOptions()
    {
        SessionFixture::Options options;
        options.serverData = dataFile(QStringLiteral("recipients/server"));
        return options;
    }

    // Starts the export and waits for the wizard. recent: a file of tests/data/recipients
    // written as Recipients.xml (none when empty).
    void open(const QString& recent = {}, bool mailProfile = false, bool trellis = false)
    {
        const QString exportDir = m_session.exportDir();
        QDir().mkpath(exportDir);
        if (!recent.isEmpty())
            QFile::copy(dataFile(QStringLiteral("recipients/") + recent),
                exportDir + QStringLiteral("Recipients.xml"));
        if (mailProfile) {
            const QString path = m_session.dir.file(QStringLiteral("mail-profiles.xml"));
            const QString profile = QStringLiteral(
                "<Profile name=\"Work\"><SmtpUrl>smtp://127.0.0.1:%1</SmtpUrl>"
                "<SenderAddress>sender@vexa.example</SenderAddress><SenderName>Demo</SenderName>"
                "<AddressBook>%2</AddressBook><Login>no</Login></Profile>")
                                        .arg(QString::number(unusedPort()),
                                            dataFile(QStringLiteral("recipients/contacts.vcf")));
            ASSERT_FALSE(SmtpFixture::writeProfiles(path, QStringLiteral("Work"), {profile}).isEmpty());
            m_profiles = std::make_unique<ScopedEnv>("VEXA_MAIL_PROFILES", path);
        }
        if (trellis) {
            m_trellis = std::make_unique<TrellisServerFixture>();
            QFile file(exportDir + QStringLiteral("TrellisConnections.xml"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("<TRELLIS_CONNECTIONS><SERVER NAME='127.0.0.1' PORT_NUM='%1'/>"
                                      "</TRELLIS_CONNECTIONS>")
                           .arg(m_trellis->port())
                           .toUtf8());
        }
        wizard = m_session.showExport(QStringLiteral("SELECTED"));
        ASSERT_NE(wizard, nullptr);
        ASSERT_TRUE(boxes().isEmpty()) << boxes().join(u'\n').toStdString();
        QApplication::setActiveWindow(wizard);
        ASSERT_TRUE(QTest::qWaitForWindowActive(wizard));
    }

    frmExport& w() { return *wizard; }
    clsExport& session() { return *wizard->m_objExport; }
    FakeDialogRunner& dialogs() { return *m_session.seams.dialogs; }
    FakeMessageBox& box() { return *m_session.seams.box; }
    TrellisServerFixture& trellis() { return *m_trellis; }
    const TempDir& dir() const { return m_session.dir; }
    QString exportDir() const { return m_session.exportDir(); }
    ServerFixture& server() { return *m_session.server; }

    static void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // The texts of the message boxes shown so far, and forgetting them.
    QStringList boxes() const
    {
        QStringList texts;
        for (const auto& shown : m_session.seams.box->shown)
            texts << shown.text;
        return texts;
    }
    void forgetBoxes() { m_session.seams.box->shown.clear(); }

    void chooseMethod(int index) { click(w().optMethod[static_cast<size_t>(index)]); }
    int method() const
    {
        for (int i = 0; i < 3; ++i)
            if (wizard->optMethod[static_cast<size_t>(i)]->isChecked())
                return i;
        return -1;
    }

    // Replaces the location box's text by typing.
    void typeLocation(const QString& text)
    {
        w().txtLocation->setFocus();
        w().txtLocation->clear();
        QTest::keyClicks(w().txtLocation, text);
    }

    // Chooses entry `index` (from 0) of a drop-down list with the mouse.
    static void chooseFromList(QComboBox* list, int index)
    {
        list->showPopup();
        QAbstractItemView* view = list->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
        const QModelIndex item = view->model()->index(index, 0);
        view->scrollTo(item);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
        ASSERT_EQ(list->currentIndex(), index);
    }

    // A recipient added by typing its location and pressing Add.
    void addLocation(const QString& location)
    {
        typeLocation(location);
        ASSERT_TRUE(w().cmdAdd->isEnabled());
        click(w().cmdAdd);
    }

    int rows() const { return wizard->FlexRecipients->model()->rowCount(); }
    // The texts of grid row r (from 0; recipient r + 1).
    QStringList row(int r) const
    {
        QStringList texts;
        const QAbstractItemModel* grid = wizard->FlexRecipients->model();
        for (int c = 0; c < grid->columnCount(); ++c)
            texts << grid->index(r, c).data().toString();
        return texts;
    }
    QRect cell(int r, int c) const
    {
        return wizard->FlexRecipients->visualRect(wizard->FlexRecipients->model()->index(r, c));
    }

    // Recipient n of the session (from 1).
    const NestedList& entry(int n) { return session().colRecipients().list(n); }
    // A text item of a recipient entry as plain text.
    static QString plain(const NestedList& list, int pos) { return modGlobal::DecodeXmlText(list.text(pos)); }

    // The recent-recipients file as it is now.
    QString recentFile() const
    {
        return QString::fromUtf8(readAll(m_session.exportDir() + QStringLiteral("Recipients.xml")));
    }

    // Closes the wizard as the user does with Cancel and Yes.
    void cancelWizard()
    {
        box().queueAnswer(MsgAnswer::Yes);
        click(w().cmdCancel);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        wizard = nullptr;
    }

    SessionFixture m_session;
    std::unique_ptr<ScopedEnv> m_profiles;
    std::unique_ptr<TrellisServerFixture> m_trellis;
    frmExport* wizard = nullptr;
};

} // namespace vexa::test
