#pragma once

#include "foundation/Types.h"

#include <QDialog>

class QPushButton;
class QTableWidget;

namespace vexa {

// The address-book recipients of one e-mail recipient, read-only.
class frmRecipientList : public QDialog {
    Q_OBJECT
public:
    explicit frmRecipientList(QWidget* parent);

    // One row per address entry (To/Cc mark, name, address, as stored: XML-escaped), in
    // order. Filling stops silently at the first entry that cannot be shown.
    void Fill(const NestedList& addresses);

private:
    void Form_Load();

    QTableWidget* FlexEmailProperties;
    QPushButton* cmdClose;
};

class clsRecipientList {
public:
    // Shows the entries modally at the screen position (twips). recipientNumber is the
    // recipient's position in the wizard; the viewer does not use it.
    void ShowDialog(
        int top, int left, int recipientNumber, const NestedList& addresses, QWidget* parent = nullptr);
};

} // namespace vexa
