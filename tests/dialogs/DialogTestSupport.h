#pragma once

// Shared by the dialog tests: resource texts that name their key, the seams, and helpers
// that reach, fill and click the controls of a dialog as a user would.

#include "foundation/ProcessState.h"
#include "support/FakeSeams.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace vexa::test {

inline const QString kFontFamily = QStringLiteral("DejaVu Serif");
inline constexpr qreal kFontSize = 13;

// Every text a dialog shows, set to "<key> text", and fonts that differ from Qt's default.
inline void setDialogTexts()
{
    for (const char* key : {"LBL_BROWSE_CAPTION", "LBL_URL", "LBL_BROWSE_DESCRIPTION", "BTN_OK", "BTN_CANCEL",
             "BTN_CLOSE", "LBL_FRM_LOCATION_CAPTION", "LOCATION_COL_0_HEADER", "LOCATION_COL_1_HEADER",
             "LOCATION_COL_2_HEADER", "MSG_LOCATIONS_NOT_DEFINED", "MSG_EXPORT_TITLE",
             "LBL_MESSAGE_DLG_CAPTION", "LBL_TO", "LBL_SUBJECT", "LBL_SIZE", "LBL_MESSAGE",
             "LBL_EMAIL_DLG_CAPTION", "BTN_3_DOTS", "LBL_LINK", "LBL_RECIPIENT_LIST_CAPTION",
             "EMAIL_COL_0_HEADER", "EMAIL_COL_1_HEADER", "EMAIL_COL_2_HEADER", "MSG_NO_EMAIL_ADDERSS",
             "MSG_NOT_VALID_EMAIL_ADDERSS"}) {
        const QString k = QString::fromLatin1(key);
        processState().resourceTexts.setText(k, k + QStringLiteral(" text"));
    }
    processState().resourceTexts.setText(QStringLiteral("FONT1"), kFontFamily);
    processState().resourceTexts.setText(QStringLiteral("FONT_SMALL_SIZE"), QString::number(kFontSize));
}

inline QString keyText(const char* key)
{
    return QString::fromLatin1(key) + QStringLiteral(" text");
}

// The seams with the dialog texts loaded.
class DialogTest : public ::testing::Test {
protected:
    DialogTest() { setDialogTexts(); }
    SeamFixture m_seams;
};

// Names the cases of a parameterised test after the name member of their table row.
struct CaseName {
    template <class P> std::string operator()(const ::testing::TestParamInfo<P>& row) const
    {
        return row.param.name;
    }
};

template <class W> W* control(QWidget& dialog, const char* name)
{
    W* w = dialog.findChild<W*>(QString::fromLatin1(name));
    if (!w)
        ADD_FAILURE() << "no control " << name << " in " << dialog.objectName().toStdString();
    return w;
}

inline void click(QWidget& dialog, const char* name)
{
    if (auto* b = control<QAbstractButton>(dialog, name))
        QTest::mouseClick(b, Qt::LeftButton);
}

// Replaces the box's text by typing, as a user would (select all, then type).
inline void typeInto(QWidget* box, const QString& text)
{
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(box, Qt::Key_Delete);
    else
        QTest::keyClicks(box, text);
}

inline QRect cellRect(QTableWidget* grid, int row, int column)
{
    return grid->visualRect(grid->model()->index(row, column));
}

inline void clickCell(QTableWidget* grid, int row, int column)
{
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellRect(grid, row, column).center());
}

inline void doubleClickCell(QTableWidget* grid, int row, int column)
{
    const QPoint at = cellRect(grid, row, column).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
}

inline QStringList rowTexts(const QTableWidget* grid, int row)
{
    QStringList texts;
    for (int c = 0; c < grid->columnCount(); ++c)
        texts << (grid->item(row, c) ? grid->item(row, c)->text() : QString());
    return texts;
}

inline QStringList headerTexts(const QTableWidget* grid)
{
    QStringList texts;
    for (int c = 0; c < grid->columnCount(); ++c)
        texts << grid->horizontalHeaderItem(c)->text();
    return texts;
}

// Twips as the dialogs convert them.
inline QPoint twipsToPoint(const QWidget* w, int left, int top)
{
    return {left * w->logicalDpiX() / 1440, top * w->logicalDpiY() / 1440};
}

} // namespace vexa::test
