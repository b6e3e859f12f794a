#pragma once

// Small pieces shared by the Trellis dialogs.

#include "foundation/Types.h"
#include "foundation/ui/Twips.h"

#include <QAbstractButton>
#include <QString>
#include <QStringList>

#include <vector>

class QComboBox;
class QTableWidget;
class QWidget;

namespace vexa::trellisui {

// Makes the pictures of src/resources/trellis.qrc available; the library is static, so
// its resources are only linked in when something asks for them.
void ensureResources();

using vexa::twipsX;
using vexa::twipsY;

// Sizes the window from twips and centres it on its screen.
void placeCentred(QWidget* window, int widthTwips, int heightTwips);

// A read-only grid with one header row and no header column: whole rows selected one at
// a time, a vertical scroll bar only and the last column stretched.
void setUpGrid(QTableWidget* grid, const QStringList& headers, const std::vector<int>& widthsTwips);

// Clears the list, adds column 0 of every row in order and selects the first entry.
void FillComboFromPairs(QComboBox* list, const Table& pairs);

// A picture button with its caption drawn centred in white: the login dialog's three
// buttons. The picture is an SVG of the resources; without an SVG reader a plain
// rounded button of the same colours is drawn instead.
class ImageButton : public QAbstractButton {
    Q_OBJECT
public:
    ImageButton(const QString& objectName, const QString& picture, QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_picture;
};

} // namespace vexa::trellisui
