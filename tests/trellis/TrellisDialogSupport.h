#pragma once

// Shared by the Trellis dialog tests: resource texts that name their key, and small
// helpers to reach and click the controls of a dialog.

#include "foundation/ProcessState.h"
#include "trellis/QStringPrinter.h"

#include <QAbstractButton>
#include <QDialog>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace vexa::test {

// Every text a Trellis dialog shows, set to "<key> text" so a test can tell them apart.
inline void setTrellisTexts()
{
    for (const char* key :
        {"FRM_TRELLIS_LOGIN", "FRM_TRELLIS_CONNECTION", "FRM_TRELLIS_MEMBERS", "LBL_TRL_LOGIN",
            "LBL_TRL_CONNECTION", "LBL_TRL_MEMBER_NAME", "LBL_TRL_PASSWORD", "LBL_TRL_PROJECT",
            "LBL_TRL_SERVERS", "LBL_TRL_SERVER_NAME", "LBL_TRL_PORT_NUM", "LBL_TRL_TO", "LBL_TRL_CC",
            "LBL_TRL_NAME", "LBL_TRL_COMPANY", "LBL_TRL_PHONE", "LBL_TRL_EMAIL", "BTN_TRL_PREFERENCES",
            "MSG_TRL_TITLE_LOGIN_FAILED", "MSG_TRL_LOGIN_FAILED", "MSG_TRL_TITLE_CONNECT_FAILED",
            "MSG_TRL_CONNECT_FAILED", "MSG_TRL_VALID_SERVER_NAME_FIELD", "MSG_TRL_VALID_PORT_NUM_FIELD",
            "MSG_TRL_VALID_PROJECT_FIELD", "MSG_TRL_TITLE_INVALID_PROJECT", "MSG_TRL_TITLE_POST_FAILED",
            "MSG_TRL_VALID_USER_NAME", "BTN_OK", "BTN_CANCEL", "BTN_ADD", "BTN_REMOVE", "MSG_EXPORT_TITLE"}) {
        const QString k = QString::fromLatin1(key);
        processState().resourceTexts.setText(k, k + QStringLiteral(" text"));
    }
}

template <class W> W* control(QDialog& dialog, const char* name)
{
    W* w = dialog.findChild<W*>(QString::fromLatin1(name));
    if (!w)
        ADD_FAILURE() << "no control " << name << " in " << dialog.objectName().toStdString();
    return w;
}

inline void click(QDialog& dialog, const char* name)
{
    if (auto* b = control<QAbstractButton>(dialog, name))
        QTest::mouseClick(b, Qt::LeftButton);
}

inline void clickCell(QTableWidget* grid, int row, int column)
{
    const QRect cell = grid->visualRect(grid->model()->index(row, column));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

inline QStringList columnTexts(const QTableWidget* grid, int column)
{
    QStringList texts;
    for (int r = 0; r < grid->rowCount(); ++r)
        texts << (grid->item(r, column) ? grid->item(r, column)->text() : QString());
    return texts;
}

} // namespace vexa::test
