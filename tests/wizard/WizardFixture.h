#pragma once

// A wizard opened by a real start-up ("SELECTED" on an item list), with the reference
// server answering its setups and package names.

#include "components/HostComponents.h"
#include "foundation/ui/DialogTexts.h"
#include "session/ui/clsExport.h"
#include "support/SessionFixture.h"
#include "wizard/frmExport.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace vexa::test {

class WizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wizard = session.showExport(QStringLiteral("SELECTED"));
        ASSERT_NE(wizard, nullptr);
        ASSERT_TRUE(session.seams.box->shown.empty()) << session.seams.box->shown.front().text.toStdString();
        QApplication::setActiveWindow(wizard);
        ASSERT_TRUE(QTest::qWaitForWindowActive(wizard));
    }

    clsExport& exportSession() { return *wizard->m_objExport; }
    void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Next on step 1 is enabled by the first recipient added.
    void nextFromStep1()
    {
        wizard->cmdNext->setEnabled(true);
        click(wizard->cmdNext);
    }
    void typePackageName(const QString& name)
    {
        wizard->txtPackageName->clear();
        QTest::keyClicks(wizard->txtPackageName, name);
    }
    int packageChecks() const
    {
        int n = 0;
        for (const QString& line : session.server->log())
            n += line.contains(QStringLiteral("/Export/PackageExists")) ? 1 : 0;
        return n;
    }
    // 1, 2 or 3: the step whose frame shows; 0 when not exactly one does.
    int step() const
    {
        const bool shown[]
            = {!wizard->fraStep1->isHidden(), !wizard->fraStep2->isHidden(), !wizard->fraStep3->isHidden()};
        int current = 0;
        for (int i = 0; i < 3; ++i)
            if (shown[i])
                current = current ? -1 : i + 1;
        return current < 0 ? 0 : current;
    }

    SessionFixture session;
    frmExport* wizard = nullptr;
};

} // namespace vexa::test
