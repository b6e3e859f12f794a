/*
 * Fetches the predefined locations from the export component, lists them in a modal grid and
 * leaves the chosen one in the clsLocation object, both as a list entry and as markup.
 * GetLocations has to fill m_colLocations before it builds the form, whose constructor copies them
 * into the grid. The form writes its results back only in TakeLocation, so a cancel changes
 * neither. Rows are appended in list order and the list counts from 1, so grid row 0 is location
 * 1.
 */
#include "dialogs/clsLocation.h"

#include "components/ClassNames.h"
#include "components/SiblingComponents.h"
#include "dialogs/DialogSupport.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/clsXml.h"
#include "foundation/ui/ApplyFonts.h"
#include "foundation/ui/DialogTexts.h"
#include "foundation/ui/GridFit.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vexa {

using namespace Qt::StringLiterals;

frmLocation::frmLocation(clsLocation& owner, QWidget* parent)
    : QDialog(parent)
    , m_owner(&owner)
    , FlexLocation(new QTableWidget(this))
    , cmdOk(new QPushButton(this))
    , cmdCancel(new QPushButton(this))
{
    setObjectName(u"frmLocation"_s);
    FlexLocation->setObjectName(u"FlexLocation"_s);
    // Tab goes on to the buttons; the arrows move between the cells.
    FlexLocation->setTabKeyNavigation(false);
    cmdOk->setObjectName(u"cmdOk"_s);
    cmdCancel->setObjectName(u"cmdCancel"_s);
    dialogs::makeToolWindow(this);
    cmdOk->setDefault(true);
    cmdCancel->setAutoDefault(false);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(cmdOk);
    buttons->addWidget(cmdCancel);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(FlexLocation, 1);
    layout->addLayout(buttons);

    // Without a current cell the row is -1, which TakeLocation ignores.
    connect(cmdOk, &QPushButton::clicked, this, [this] { TakeLocation(FlexLocation->currentRow()); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(
        FlexLocation, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { TakeLocation(row); });

    Form_Load();
}

void frmLocation::Form_Load()
{
    modGlobal::ApplyFonts(this);
    setWindowTitle(resText(u"LBL_FRM_LOCATION_CAPTION"_s));
    cmdOk->setText(resText(u"BTN_OK"_s));
    cmdCancel->setText(resText(u"BTN_CANCEL"_s));
    cmdOk->setAccessibleName(cmdOk->text());
    cmdCancel->setAccessibleName(cmdCancel->text());
    FlexLocation->setAccessibleName(windowTitle());

    dialogs::setUpGrid(FlexLocation,
        {resText(u"LOCATION_COL_0_HEADER"_s), resText(u"LOCATION_COL_1_HEADER"_s),
            resText(u"LOCATION_COL_2_HEADER"_s)},
        {1400, 2600, 400});
    dialogs::installScrollTip(FlexLocation, 0);
    const KeyedList& locations = m_owner->m_colLocations;
    for (int i = 1; i <= locations.count(); ++i) {
        const KeyedList& entry = locations.list(i);
        dialogs::appendGridRow(FlexLocation,
            {entry.text(u"Type"_s), clsLocation::LocationAddress(entry), entry.text(u"Desc"_s)});
    }
    // Like the grid's cursor, the first location starts selected.
    if (FlexLocation->rowCount() > 0)
        FlexLocation->setCurrentCell(0, 0);
    // Every cell whole where the screen allows; a path too long for it loses its middle.
    ui::elideInTheMiddle(FlexLocation, 1);
    // The grid may use the widest dialog less the wider button and three spacings: 1000 with
    // buttons of 80 and 90 and a spacing of 6 leaves 892.
    ui::fitGridColumns(FlexLocation, 1,
        ui::widestDialog(this) - std::max(cmdOk->sizeHint().width(), cmdCancel->sizeHint().width())
            - 3 * layout()->spacing());
    ui::assignMnemonics(this);
    dialogs::sizeFromTwips(this, 7905, 5670);
}

void frmLocation::TakeLocation(int row)
{
    const KeyedList& locations = m_owner->m_colLocations;
    // A row can be current without being selected, for instance after a Ctrl+click takes the
    // selection away. OK then does nothing and the dialog stays open.
    if (row < 0 || row >= locations.count() || !FlexLocation->item(row, 0)
        || !FlexLocation->item(row, 0)->isSelected())
        return;
    reportErrors(u"clsExport:GetLocations"_s, [&] {
        // One number picks both the entry and its markup, so the list and m_strXmlLocatios must
        // hold the locations in the same order.
        const int n = row + 1;
        // The entry is copied and the markup obtained before either result is changed; if one of
        // these steps throws, the old results stay and accept() is not reached.
        KeyedList entry = locations.list(n);
        clsXml xml;
        m_owner->strXmlLocatoin = xml.GetLocationXml(m_owner->m_strXmlLocatios, n);
        m_owner->colSelectedURL = std::move(entry);
        accept();
    });
}

QString clsLocation::LocationAddress(const KeyedList& entry)
{
    // The fourth element of an entry is itself a list, which holds the address. The type is
    // compared exactly, capitals included.
    const KeyedList& address = entry.list(4);
    return address.text(entry.text(u"Type"_s) == u"networkSharedDir"_s ? u"Path"_s : u"URL"_s);
}

void clsLocation::GetLocations(QWidget* parent)
{
    reportErrors(u"clsExport:GetLocations"_s, [&] {
        {
            // The inner block releases the component before a message or the dialog waits for the
            // user.
            std::unique_ptr<VexaExportXml::IclsMain> main
                = CreateObject<VexaExportXml::IclsMain>(classname::ExportXml);
            m_colLocations = main->IGetLocationRequest(m_strXmlLocatios);
        }
        // With nothing to choose from, a message takes the place of the form and the earlier
        // results stay.
        if (m_colLocations.isEmpty()) {
            showMessage(resText(u"MSG_LOCATIONS_NOT_DEFINED"_s), resText(u"MSG_EXPORT_TITLE"_s),
                MsgIcon::Information);
            return;
        }
        frmLocation form(*this, parent);
        // Centring follows construction because the form gives itself its size there.
        dialogs::placeCentred(&form);
        dialogRunner().run(form);
    });
}

} // namespace vexa
