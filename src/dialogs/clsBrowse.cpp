/*
 * Lets the user pick a predefined address or a folder in a modal dialog, whose result stays in a
 * clsBrowse object that outlives the form. ShowDialog passes on the typed text and runs a
 * frmBrowse, which writes strDirPath only on OK. Starting points reach the tree through
 * showFolder, and because the folder model loads in the background, m_followed and m_follow keep
 * the chosen folder in view while rows arrive. ChooseLocation replaces the stored markup at once,
 * even if the browser is cancelled afterwards.
 */
#include "dialogs/clsBrowse.h"

#include "dialogs/DialogSupport.h"
#include "dialogs/clsLocation.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "foundation/ui/ApplyFonts.h"
#include "foundation/ui/DialogTexts.h"
#include "foundation/ui/GridFit.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>
#include <vector>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

constexpr qint32 DeviceUnavailable = 68;

struct StartingPoint {
    QString label;
    QString path;
};

// The root, the home folder and every mounted volume that is a folder (containers mount
// single files too), each once.
std::vector<StartingPoint> startingPoints()
{
    // The root goes in first, so the volume mounted at "/" is dropped as a duplicate and its name
    // is not shown.
    std::vector<StartingPoint> points{{u"/"_s, u"/"_s}};
    const auto add = [&points](const QString& label, const QString& path) {
        for (const StartingPoint& p : points)
            if (p.path == path)
                return;
        points.push_back({label, path});
    };
    const QString home = QDir::homePath();
    add(home, home);
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        if (!volume.isValid() || !volume.isReady() || !QFileInfo(root).isDir())
            continue;
        // A volume named Data and mounted at /mnt/d is offered as "/mnt/d (Data)".
        add(volume.name().isEmpty() ? root : u"%1 (%2)"_s.arg(root, volume.name()), root);
    }
    return points;
}

// Why the folder cannot be read, or nothing when it can.
std::optional<VexaError> unreadable(const QString& path)
{
    // Opening an iterator makes the system really read the folder, so a missing folder and a
    // denied one are both noticed. The error goes into ec, whose text ends up in the message,
    // instead of being thrown.
    std::error_code ec;
    std::filesystem::directory_iterator probe(
        std::filesystem::path(QFile::encodeName(path).toStdString()), ec);
    if (!ec)
        return std::nullopt;
    return VexaError(DeviceUnavailable,
        resTextOr(u"MSG_ERR_DEVICE_UNAVAILABLE"_s, u"Device unavailable: %1 cannot be read (%2)."_s)
            .arg(path, QString::fromLocal8Bit(ec.message())));
}

bool isInside(const QString& path, const QString& folder)
{
    // The added slash keeps /data2 from counting as inside /data. The root is tested apart because
    // a slash added to it would give "//", which no clean path starts with.
    return folder == u"/"_s || path == folder || path.startsWith(folder + u'/');
}

// Where the tree opens: the first of the candidates that is a folder, else the home folder;
// never the program's working folder, which means nothing to the user.
QString startFolder(std::initializer_list<QString> candidates)
{
    for (const QString& path : candidates) {
        const QFileInfo folder(path);
        if (!path.isEmpty() && folder.isAbsolute() && folder.isDir())
            return QDir::cleanPath(folder.absoluteFilePath());
    }
    return QDir::homePath();
}

} // namespace

// The form writes to its owner through a pointer, so the owner must outlive it. ShowDialog sees to
// that by keeping the form on its own stack.
frmBrowse::frmBrowse(clsBrowse& owner, QWidget* parent)
    : QDialog(parent)
    , m_owner(&owner)
    , optUrl(new QRadioButton(this))
    , txtUrl(new QLineEdit(this))
    , cmdLocation(new QPushButton(u"..."_s, this))
    , optLocal(new QRadioButton(this))
    , Drive1(new QComboBox(this))
    , Dir1(new QTreeView(this))
    , m_folders(new QFileSystemModel(this))
    , cmdOK(new QPushButton(this))
    , cmdCancel(new QPushButton(this))
{
    setObjectName(u"frmBrowse"_s);
    optUrl->setObjectName(u"optUrl"_s);
    txtUrl->setObjectName(u"txtUrl"_s);
    cmdLocation->setObjectName(u"cmdLocation"_s);
    optLocal->setObjectName(u"optLocal"_s);
    Drive1->setObjectName(u"Drive1"_s);
    Dir1->setObjectName(u"Dir1"_s);
    cmdOK->setObjectName(u"cmdOK"_s);
    cmdCancel->setObjectName(u"cmdCancel"_s);
    // A fixed dialog border without a window menu or close box: OK or Cancel ends it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    cmdOK->setDefault(true);
    // Push buttons in a dialog are auto-default unless told otherwise, and one with the focus
    // would then take the Return key away from OK.
    cmdCancel->setAutoDefault(false);
    cmdLocation->setAutoDefault(false);
    cmdLocation->setFixedWidth(cmdLocation->fontMetrics().horizontalAdvance(u"...."_s) + 12);

    m_folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_folders->setReadOnly(true);
    // The tree is given no root index of its own, so choosing a starting point moves the selection
    // within the whole tree and does not narrow it.
    m_folders->setRootPath(u"/"_s);
    Dir1->setModel(m_folders);
    for (int c = 1; c < m_folders->columnCount(); ++c)
        Dir1->hideColumn(c);
    Dir1->setHeaderHidden(true);
    Dir1->setSelectionMode(QAbstractItemView::SingleSelection);

    auto* urlRow = new QHBoxLayout;
    urlRow->addWidget(optUrl);
    urlRow->addWidget(txtUrl, 1);
    urlRow->addWidget(cmdLocation);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(urlRow);
    layout->addWidget(optLocal);
    layout->addWidget(Drive1);
    layout->addWidget(Dir1, 1);
    layout->addLayout(buttons);

    // The two radio buttons share a parent and so exclude each other; the signal of one is enough
    // to learn of both changes.
    connect(optUrl, &QRadioButton::toggled, this, [this](bool checked) { optUrl_Toggled(checked); });
    connect(Drive1, &QComboBox::currentIndexChanged, this, [this](int index) { Drive1_Change(index); });
    connect(cmdLocation, &QPushButton::clicked, this, [this] { cmdLocation_Click(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The tree fills in the background: a folder loaded above the current one pushes it
    // down, so the view follows it until the user scrolls or picks another folder.
    connect(m_folders, &QFileSystemModel::directoryLoaded, this, [this] { followCurrentFolder(); });
    connect(m_folders, &QFileSystemModel::rowsInserted, this, [this] { followCurrentFolder(); });
    connect(m_folders, &QFileSystemModel::layoutChanged, this, [this] { followCurrentFolder(); });
    // This signal comes from the user's handling of the bar and not from the value changes
    // scrollTo makes, so following the folder does not switch itself off.
    connect(Dir1->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { m_follow = false; });
    // setModel creates the selection model, so this connection has to come after it.
    connect(Dir1->selectionModel(), &QItemSelectionModel::currentChanged, this,
        [this](const QModelIndex& current) { m_follow = m_follow && current == m_followed; });

    // Runs last because it selects a folder in the tree, which needs the model attached, and takes
    // its size from the finished layout.
    Form_Load();
}

void frmBrowse::Form_Load()
{
    modGlobal::ApplyFonts(this);
    setWindowTitle(resText(u"LBL_BROWSE_CAPTION"_s));
    optUrl->setText(resText(u"LBL_URL"_s));
    optLocal->setText(resText(u"LBL_BROWSE_DESCRIPTION"_s));
    cmdOK->setText(resText(u"BTN_OK"_s));
    cmdCancel->setText(resText(u"BTN_CANCEL"_s));
    optUrl->setAccessibleName(optUrl->text());
    txtUrl->setAccessibleName(optUrl->text());
    cmdLocation->setAccessibleName(resText(u"LBL_FRM_LOCATION_CAPTION"_s));
    optLocal->setAccessibleName(optLocal->text());
    Drive1->setAccessibleName(optLocal->text());
    Dir1->setAccessibleName(optLocal->text());
    cmdOK->setAccessibleName(cmdOK->text());
    cmdCancel->setAccessibleName(cmdCancel->text());

    const QString current = startFolder({m_owner->m_typed.trimmed(), m_owner->strDirPath});
    // Entry 0 is the root, which holds every folder, so it stands when nothing deeper fits. With
    // /, /home/u and /data on offer, /data/x ends at entry 2 and /opt at entry 0.
    int start = 0;
    {
        // The first item added to an empty box becomes current, and so does the one set below.
        // Unblocked, either change would run Drive1_Change, which moves the tree and may show an
        // error.
        const QSignalBlocker quiet(Drive1);
        for (const StartingPoint& point : startingPoints()) {
            // Added before the comparison, which reads the item at start and needs it to exist for
            // the first point too.
            Drive1->addItem(point.label, point.path);
            // The innermost starting point holding the start folder.
            if (isInside(current, point.path)
                && point.path.size() >= Drive1->itemData(start).toString().size())
                start = Drive1->count() - 1;
        }
        Drive1->setCurrentIndex(start);
    }
    m_driveIndex = start;
    showFolder(current);

    optLocal->setChecked(true);
    // optUrl was never checked, so checking optLocal makes it emit nothing; this call sets the
    // first enabled states.
    optUrl_Toggled(false);
    ui::assignMnemonics(this);
    dialogs::sizeFromTwips(this, 4680, 4695);
    fixSize();
}

void frmBrowse::fixSize()
{
    // A fixed border: the original size, or what the texts need in this language. The
    // layouts inside cache their sizes; activating the top one renews them all.
    layout()->activate();
    // Starting from the present size means a later call can enlarge the dialog but never shrink
    // it.
    setFixedSize(size().expandedTo(layout()->minimumSize()));
}

void frmBrowse::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only a shown tree has the height that decides where the folder lands.
    QTimer::singleShot(0, this, [this] { followCurrentFolder(); });
}

void frmBrowse::followCurrentFolder()
{
    // The persistent index moves along with its folder when rows are inserted above, and becomes
    // invalid when that row is removed, which ends the scrolling.
    if (m_follow && isVisible() && m_followed.isValid())
        Dir1->scrollTo(m_followed, QAbstractItemView::PositionAtCenter);
}

void frmBrowse::optUrl_Toggled(bool checked)
{
    txtUrl->setEnabled(checked);
    cmdLocation->setEnabled(checked);
    Drive1->setEnabled(!checked);
    Dir1->setEnabled(!checked);
}

void frmBrowse::showFolder(const QString& path)
{
    const QModelIndex index = m_folders->index(path);
    // A path the model cannot find leaves the selection and the folder being followed as they
    // were.
    if (!index.isValid())
        return;
    // Both members are set before setCurrentIndex, whose currentChanged handler compares the new
    // index with m_followed and would otherwise turn following off.
    m_followed = index;
    m_follow = true;
    Dir1->setCurrentIndex(index);
    Dir1->expand(index);
    followCurrentFolder();
}

void frmBrowse::Drive1_Change(int index)
{
    reportErrors(u"frmBrowse:Drive1_Change"_s, [&] {
        const QString path = Drive1->itemData(index).toString();
        if (const std::optional<VexaError> error = unreadable(path)) {
            {
                // Blocked so that going back does not run this method again. The box already shows
                // the former choice, matching the untouched tree, when the message appears.
                const QSignalBlocker quiet(Drive1);
                Drive1->setCurrentIndex(m_driveIndex);
            }
            showMessage(error->description, resText(u"MSG_EXPORT_TITLE"_s), MsgIcon::Exclamation);
            return;
        }
        // Changed only after the test, so a refused choice still finds the former index to return
        // to.
        m_driveIndex = index;
        showFolder(path);
    });
}

QString frmBrowse::selectedFolder() const
{
    const QModelIndex index = Dir1->currentIndex();
    // With no current folder in the tree, the path of the chosen starting point is used.
    return index.isValid() ? m_folders->filePath(index) : Drive1->currentData().toString();
}

void frmBrowse::cmdLocation_Click()
{
    if (const std::optional<QString> address = m_owner->ChooseLocation(this)) {
        txtUrl->setText(*address);
        ui::showFromStart(txtUrl);
        // The box grows to show the whole address where the screen allows.
        ui::widenToText(txtUrl, ui::widestDialog(this) - (width() - txtUrl->width()));
        // The dialog has a fixed size, which must be worked out again before a wider box can fit.
        fixSize();
    }
}

void frmBrowse::cmdOK_Click()
{
    // The address is taken exactly as typed, even when empty.
    m_owner->strDirPath = optUrl->isChecked() ? txtUrl->text() : selectedFolder();
    accept();
}

void clsBrowse::ShowDialog(int top, int left, QWidget* parent, const QString& typed)
{
    // Must be set before the form is built, since its constructor already reads it to choose the
    // folder to open.
    m_typed = typed;
    frmBrowse form(*this, parent);
    dialogs::placeAt(&form, top, left);
    dialogRunner().run(form);
    m_typed.clear();
}

void clsBrowse::ResetLocation()
{
    strXmlLocatoin = u"<LOCATION></LOCATION>"_s;
}

std::optional<QString> clsBrowse::ChooseLocation(QWidget* parent)
{
    clsLocation location;
    location.GetLocations(parent);
    std::optional<QString> address;
    // The entry is empty when no location was taken; the result then stays empty and the caller
    // leaves its URL box alone.
    if (!location.colSelectedURL.isEmpty())
        reportErrors(u"clsExport:GetLocations"_s,
            [&] { address = clsLocation::LocationAddress(location.colSelectedURL); });
    strXmlLocatoin = location.strXmlLocatoin;
    return address;
}

} // namespace vexa
