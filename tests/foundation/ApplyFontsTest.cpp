/*
 * Builds a small window of ordinary controls, puts font texts into the process-wide resource texts
 * and checks which widgets ApplyFonts changes. Both tests create a seam fixture and a window, then
 * call setFonts before ApplyFonts, since the function is handed only the window and takes its font
 * values from the process state. Expected values for unchanged fonts are read from the widgets
 * themselves beforehand, so the tests do not rely on the platform's default font.
 */
#include "foundation/ui/ApplyFonts.h"
#include "foundation/ProcessState.h"
#include "support/FakeSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// A window with the kinds of controls the program's windows hold, a grid and a nested
// frame among them.
struct Window {
    Window()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(u"Label"_s));
        layout->addWidget(new QLineEdit);
        layout->addWidget(new QPushButton(u"OK"_s));
        auto* combo = new QComboBox;
        combo->addItem(u"one"_s);
        layout->addWidget(combo);
        grid = new QTableWidget(2, 3);
        grid->setItem(0, 0, new QTableWidgetItem(u"cell"_s));
        layout->addWidget(grid);
        auto* frame = new QGroupBox(u"Frame"_s);
        auto* inner = new QVBoxLayout(frame);
        inner->addWidget(new QCheckBox(u"Check"_s));
        layout->addWidget(frame);
        originalWindowFont = window.font();
    }

    QWidget window;
    // Owned by the window through its layout, so it is valid only as long as the window is.
    QTableWidget* grid = nullptr;
    QFont originalWindowFont;
};

void setFonts(const QString& family, const QString& size, const QString& charset)
{
    ResourceTexts& texts = processState().resourceTexts;
    texts.setText(u"FONT1"_s, family);
    texts.setText(u"FONT_SMALL_SIZE"_s, size);
    texts.setText(u"FONT_CHARSET"_s, charset);
}

} // namespace

TEST(ApplyFontsTest, EveryControlGridsIncludedGetsTheResourceFont)
{
    test::SeamFixture seams;
    Window w;
    setFonts(u"DejaVu Sans"_s, u"11"_s, u"204"_s);
    modGlobal::ApplyFonts(&w.window);

    const auto children = w.window.findChildren<QWidget*>();
    // The window adds seven controls itself, so eight or more shows that Qt's own inner widgets,
    // such as the grid's headers and viewport, are in the list too.
    ASSERT_GE(children.size(), 8);
    for (const QWidget* c : children) {
        EXPECT_EQ(c->font().family(), u"DejaVu Sans"_s) << c->metaObject()->className();
        EXPECT_EQ(c->font().pointSizeF(), 11.0) << c->metaObject()->className();
    }
    EXPECT_EQ(w.grid->horizontalHeader()->font().pointSizeF(), 11.0);
    EXPECT_EQ(w.grid->viewport()->font().pointSizeF(), 11.0);
    // The fonts go to the children one by one; the window's own font must stay as it was.
    EXPECT_EQ(w.window.font(), w.originalWindowFont);
}

TEST(ApplyFontsTest, ValuesThatCannotBeAppliedAreSkipped)
{
    struct Case {
        QString family;
        QString size;
        QString charset;
        bool familySet;
        qreal size_; // 0: unchanged
    };
    // Each value is judged on its own: a size of -3 is skipped while the family beside it still
    // applies, and a family of blanks counts as none. The comma in 8,5 is read as a decimal mark,
    // giving 8.5.
    const Case cases[] = {
        {u"DejaVu Sans"_s, u"big"_s, u"0"_s, true, 0},
        {u""_s, u"9"_s, u"garbage"_s, false, 9},
        {u"DejaVu Sans"_s, u"8,5"_s, u""_s, true, 8.5},
        {u"DejaVu Sans"_s, u"-3"_s, u"-1"_s, true, 0},
        {u"  "_s, u""_s, u"204"_s, false, 0},
    };
    for (const Case& c : cases) {
        test::SeamFixture seams;
        Window w;
        QLineEdit* edit = w.window.findChild<QLineEdit*>();
        const QFont before = edit->font();
        setFonts(c.family, c.size, c.charset);
        modGlobal::ApplyFonts(&w.window);

        const std::string label = (c.family + u'|' + c.size + u'|' + c.charset).toStdString();
        EXPECT_EQ(edit->font().family(), c.familySet ? c.family : before.family()) << label;
        EXPECT_EQ(edit->font().pointSizeF(), c.size_ > 0 ? c.size_ : before.pointSizeF()) << label;
    }
    // A null window has to be accepted quietly; nothing is asserted, so only a crash or an
    // exception would fail here.
    modGlobal::ApplyFonts(nullptr);
}
