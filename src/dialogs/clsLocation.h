#pragma once

#include "foundation/Types.h"

#include <QDialog>

class QPushButton;
class QTableWidget;

namespace vexa {

class clsLocation;

// The list of predefined locations: type, path or URL, and description per row.
class frmLocation : public QDialog {
    Q_OBJECT
public:
    frmLocation(clsLocation& owner, QWidget* parent);

private:
    void Form_Load();
    // Takes the location of the grid row (from 0); a row outside the locations is ignored.
    void TakeLocation(int row);

    clsLocation* m_owner;
    QTableWidget* FlexLocation;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;
};

// The predefined export locations of the export service, and the one the user takes.
// Create one per use: GetLocations, then read colSelectedURL and strXmlLocatoin.
class clsLocation {
public:
    // Asks VexaExportXml.IclsMain for the locations and shows the list; without locations
    // only MSG_LOCATIONS_NOT_DEFINED is shown. Failures are reported, nothing is chosen.
    void GetLocations(QWidget* parent = nullptr);

    // The address of a location entry: its "Path" for a network shared directory, its
    // "URL" for every other type.
    static QString LocationAddress(const KeyedList& entry);

    // The locations markup as the component returned it ("//xml/location" elements).
    QString m_strXmlLocatios;
    // One entry per location element, in the same order.
    KeyedList m_colLocations;
    // The entry taken; empty until a location is taken.
    KeyedList colSelectedURL;
    // The markup of the location element taken; empty until a location is taken.
    QString strXmlLocatoin;
};

} // namespace vexa
