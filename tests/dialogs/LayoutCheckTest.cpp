// The layout checker the window tests rely on: it must see what a user sees as cut.
#include "support/LayoutCheck.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// build fills an empty dialog, and faulty tells whether the checker must then report at least one
// fault.
struct LayoutCase {
    const char* name;
    std::function<void(QDialog&)> build;
    bool faulty;
};

// Too long for the fixed widths of 60, 80 and 120 pixels used below.
const QString kLongText = u"Benachrichtigung per E-Mail senden"_s;

class LayoutCheckTest : public ::testing::TestWithParam<LayoutCase> { };

TEST_P(LayoutCheckTest, SeesCutTextsOverlapsAndWindowsTooLarge)
{
    QDialog dialog;
    // Sized before build runs, so that a case can set a size of its own, as
    // WindowLargerThanTheScreen does.
    dialog.resize(400, 300);
    GetParam().build(dialog);
    // The layout gives its controls their final places when the dialog is shown, so the check has
    // to come after it.
    dialog.show();
    const QStringList faults = vexa::test::layoutFaults(&dialog);
    EXPECT_EQ(!faults.isEmpty(), GetParam().faulty) << faults.join(u'\n').toStdString();
}

// In OverlappingButtons the first button spans x 10 to 90 and y 10 to 34, and the second starts at
// 50, 20, so they share 40 by 14 pixels. In ControlOutsideItsWindow the button reaches from 380 to
// 460 in a window 400 wide.
INSTANTIATE_TEST_SUITE_P(Cases, LayoutCheckTest,
    ::testing::Values(LayoutCase{"LaidOutTextsFit",
                          [](QDialog& d) {
                              auto* layout = new QVBoxLayout(&d);
                              layout->addWidget(new QLabel(kLongText, &d));
                              layout->addWidget(new QCheckBox(kLongText, &d));
                              layout->addWidget(new QPushButton(u"Fertig &stellen"_s, &d));
                          },
                          false},
        LayoutCase{"FixedLabelCutsItsText",
            [](QDialog& d) { (new QLabel(kLongText, &d))->setGeometry(10, 10, 60, 20); }, true},
        LayoutCase{"FixedCheckBoxCutsItsText",
            [](QDialog& d) { (new QCheckBox(kLongText, &d))->setGeometry(10, 10, 120, 20); }, true},
        LayoutCase{"FixedButtonCutsItsText",
            [](QDialog& d) { (new QPushButton(kLongText, &d))->setGeometry(10, 10, 80, 24); }, true},
        LayoutCase{"OverlappingButtons",
            [](QDialog& d) {
                (new QPushButton(u"A"_s, &d))->setGeometry(10, 10, 80, 24);
                (new QPushButton(u"B"_s, &d))->setGeometry(50, 20, 80, 24);
            },
            true},
        LayoutCase{"ControlOutsideItsWindow",
            [](QDialog& d) { (new QPushButton(u"A"_s, &d))->setGeometry(380, 10, 80, 24); }, true},
        LayoutCase{"WindowLargerThanTheScreen", [](QDialog& d) { d.resize(1100, 300); }, true},
        LayoutCase{"HiddenControlsAreNotLookedAt",
            [](QDialog& d) {
                // Same text and geometry as in FixedLabelCutsItsText, so only the hide() makes
                // this case faultless.
                auto* cut = new QLabel(kLongText, &d);
                cut->setGeometry(10, 10, 60, 20);
                cut->hide();
            },
            false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

} // namespace
