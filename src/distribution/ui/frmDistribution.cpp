/*
 * Shows a modal notice that lists recipients with their size limits and lets the user save a copy
 * of the archive, decline, or choose a store for a link. SizeLimitDialog drives it: for each
 * notice it creates a fresh frmDistribution, adds the recipients, sets the archive and the link
 * stores, runs the dialog and then reads the chosen store. The window has a fixed size, so code
 * that adds content, such as setLinkStores() and showEvent(), must enlarge it itself.
 * installSizeLimitDialog() registers this notice with the rest of the program.
 */
#include "distribution/ui/frmDistribution.h"

#include "distribution/clsDistribution.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/modGlobal.h"
#include "foundation/ui/ApplyFonts.h"
#include "foundation/ui/DialogTexts.h"
#include "foundation/ui/GridFit.h"
#include "foundation/ui/Twips.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vexa {

using namespace Qt::StringLiterals;

namespace {

QLabel* label(QWidget* parent, const QString& name)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    // Wrapping lets the height depend on the width, which setLinkStores() relies on when it
    // measures lblLink.
    l->setWordWrap(true);
    return l;
}

QPushButton* button(QWidget* parent, const QString& name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    // Push buttons in a dialog are auto-default unless told otherwise; with this off, Enter
    // pressed elsewhere in the dialog does not trigger one of them.
    b->setAutoDefault(false);
    return b;
}

} // namespace

// The window hints leave a title bar without a close button, in line with keyPressEvent(), which
// swallows Escape: the user is meant to answer with a button.
frmDistribution::frmDistribution(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(u"frmDistribution"_s);
    setModal(true);

    Image1 = new QLabel(this);
    Image1->setObjectName(u"Image1"_s);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    Image1->setAlignment(Qt::AlignTop);
    lblMessage1 = label(this, u"lblMessage1"_s);
    lblMessage2 = label(this, u"lblMessage2"_s);
    lblMessage3 = label(this, u"lblMessage3"_s);
    lblSaveTo = label(this, u"lblSaveTo"_s);

    VSFlexGrid = new QTableWidget(0, 2, this);
    VSFlexGrid->setObjectName(u"VSFlexGrid"_s);
    // Tab goes on to the buttons; the arrows move between the cells.
    VSFlexGrid->setTabKeyNavigation(false);
    VSFlexGrid->verticalHeader()->hide();
    VSFlexGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    VSFlexGrid->setSelectionMode(QAbstractItemView::NoSelection);
    VSFlexGrid->setColumnWidth(0, twipsX(this, 2000));
    VSFlexGrid->setColumnWidth(1, twipsX(this, 2000));
    QPalette white = VSFlexGrid->palette();
    white.setColor(QPalette::Base, Qt::white);
    VSFlexGrid->setPalette(white);

    cmdYes = button(this, u"cmdYes"_s, resText(u"YES"_s));
    cmdNo = button(this, u"cmdNo"_s, resText(u"NO"_s));
    connect(cmdYes, &QPushButton::clicked, this, &frmDistribution::cmdYes_Click);
    connect(cmdNo, &QPushButton::clicked, this, &frmDistribution::cmdNo_Click);
    lblLink = label(this, u"lblLink"_s);
    cboLinkStore = new QComboBox(this);
    cboLinkStore->setObjectName(u"cboLinkStore"_s);
    cmdLink = button(this, u"cmdLink"_s, resText(u"BTN_SEND_LINK"_s));
    connect(cmdLink, &QPushButton::clicked, this, &frmDistribution::cmdLink_Click);

    auto* lines = new QVBoxLayout;
    lines->addWidget(lblMessage1);
    lines->addWidget(lblMessage2);
    lines->addWidget(lblMessage3);
    auto* top = new QHBoxLayout;
    top->addWidget(Image1);
    top->addLayout(lines, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdYes);
    buttons->addWidget(cmdNo);
    auto* link = new QHBoxLayout;
    link->addWidget(cboLinkStore, 1);
    link->addWidget(cmdLink);
    // Installed as the dialog's own layout, so this is what layout() returns in setLinkStores()
    // and showEvent().
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addWidget(VSFlexGrid, 1);
    all->addWidget(lblLink);
    all->addLayout(link);
    all->addWidget(lblSaveTo);
    all->addLayout(buttons);

    modGlobal::ApplyFonts(this);
    setWindowTitle(resText(u"MSG_EXPORT_TITLE"_s) + u" "_s + resText(u"LBL_COMPLETED"_s));
    lblMessage1->setText(resText(u"LBL_LIMIT_MSG_1"_s));
    lblMessage2->setText(resText(u"LBL_LIMIT_MSG_2"_s));
    lblMessage3->setText(resText(u"LBL_LIMIT_MSG_3"_s));
    lblSaveTo->setText(resText(u"LBL_SAVE_TO"_s));
    lblLink->setText(resText(u"LBL_LINK_OFFER"_s));
    // A mnemonic in the label moves the focus to the combo box, as a label cannot take it.
    lblLink->setBuddy(cboLinkStore);
    cboLinkStore->setAccessibleName(lblLink->text());
    VSFlexGrid->setHorizontalHeaderLabels(
        {resText(u"LIMIT_COL_0_HEADER"_s), resText(u"LIMIT_COL_1_HEADER"_s)});
    VSFlexGrid->setAccessibleName(lblMessage1->text());
    Image1->setAccessibleName(windowTitle());
    lblSaveTo->setAccessibleName(lblSaveTo->text());
    // Comes after the accessible names have been copied, so they do not pick up changes made to
    // the texts here.
    ui::assignMnemonics(this);
    // Hidden is the starting state that setLinkStores() compares with. Hidden widgets also take no
    // room in the minimum size measured below.
    for (QWidget* w : std::initializer_list<QWidget*>{lblLink, cboLinkStore, cmdLink})
        w->setVisible(false);

    // Fixed single border: the window keeps its size, grown only as far as the texts need.
    const QSize wanted(twipsX(this, 6300), twipsY(this, 3360));
    // Measured last, when fonts, texts and visibility are settled. At 96 dots per inch, 6300 by
    // 3360 twips are 420 by 224 pixels.
    setFixedSize(wanted.expandedTo(minimumSizeHint()));
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

void frmDistribution::setArchive(const QString& archivePath, double megabytes)
{
    m_archivePath = archivePath;
    // Built from the resource text and not from the label's current text, so a second call
    // replaces the size. No blank is put between the two parts; it has to come from the resource
    // text.
    lblMessage3->setText(formatSize(megabytes) + resText(u"LBL_LIMIT_MSG_3"_s));
    lblMessage3->setAccessibleName(lblMessage3->text());
}

void frmDistribution::addRecipient(const QString& to, const QString& sizeLimit, const QIcon& picture)
{
    const int row = VSFlexGrid->rowCount();
    VSFlexGrid->insertRow(row);
    auto* name = new QTableWidgetItem(picture, to);
    auto* size = new QTableWidgetItem(sizeLimit);
    // Enabled only: the cells can be neither selected nor edited. The table owns the items once
    // they are set.
    name->setFlags(Qt::ItemIsEnabled);
    size->setFlags(Qt::ItemIsEnabled);
    VSFlexGrid->setItem(row, 0, name);
    VSFlexGrid->setItem(row, 1, size);
}

int frmDistribution::recipientCount() const
{
    return VSFlexGrid->rowCount();
}

void frmDistribution::setLinkStores(const std::vector<LinkStore>& stores)
{
    cboLinkStore->clear();
    // The entries keep the order of stores, so the combo box index is also the index into the
    // caller's vector.
    for (const LinkStore& store : stores)
        cboLinkStore->addItem(store.name);
    const bool offered = !stores.empty();
    // Without a change of visibility the height must stay, or repeated calls would grow or shrink
    // the window each time. isVisibleTo() also works before the dialog is shown, when isVisible()
    // would be false.
    if (offered == cmdLink->isVisibleTo(this))
        return;
    for (QWidget* w : std::initializer_list<QWidget*>{lblLink, cboLinkStore, cmdLink})
        w->setVisible(offered);
    // The fixed window grows by the rows of the choice, so the grid and the lines above keep
    // their room.
    const QMargins margins = layout()->contentsMargins();
    const int textWidth = width() - margins.left() - margins.right();
    // Two rows come in: the label, and the combo box beside its button, of which the taller
    // counts. Heights of 30, 26 and 24 with a spacing of 6 give 30 + 26 + 12 = 68 pixels. The same
    // sum is taken off when the choice goes away.
    const int rows = lblLink->heightForWidth(textWidth)
        + std::max(cboLinkStore->sizeHint().height(), cmdLink->sizeHint().height()) + 2 * layout()->spacing();
    setFixedSize(width(), height() + (offered ? rows : -rows));
}

QString frmDistribution::formatSize(double megabytes, const QLocale& locale)
{
    // Rounding to whole hundredths first lets a carry reach the integer part: 1.996 becomes 200,
    // so whole is 2. Negative sizes count as zero.
    const qint64 hundredths = std::llround(std::max(megabytes, 0.0) * 100.0);
    const qint64 whole = hundredths / 100;
    // Padded to two digits, so 5 hundredths read 05 and not 5; then trailing zeros go. 12.5 gives
    // 1250, whole 12 and 50, shown as 12.5, while 0.05 is shown as .05 without a leading zero.
    QString fraction = u"%1"_s.arg(hundredths % 100, 2, 10, QLatin1Char('0'));
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    return (whole > 0 ? QString::number(whole) : QString()) + locale.decimalPoint() + fraction;
}

void frmDistribution::showEvent(QShowEvent* event)
{
    // Fitted here and not in the constructor, because the recipients are added in between.
    ui::fitGridColumns(VSFlexGrid, 0, ui::widestDialog(this));
    // Brings the layout up to date with the fitted grid before its minimum size is read. The
    // window only grows here, and is centred again only if it did.
    layout()->activate();
    const QSize fitted = size().expandedTo(layout()->minimumSize());
    if (fitted != size()) {
        setFixedSize(fitted);
        if (const QScreen* s = screen())
            move(s->availableGeometry().center() - rect().center());
    }
    QDialog::showEvent(event);
}

void frmDistribution::keyPressEvent(QKeyEvent* event)
{
    // QDialog would reject on Escape. Accepting the event also keeps it from travelling on to a
    // parent.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void frmDistribution::cmdYes_Click()
{
    // Whatever goes wrong here (no file chosen, a copy that fails) leaves the dialog
    // open, so the user can try another place or answer No.
    attempt([&] {
        if (m_archivePath.isEmpty())
            return;
        FileDialogRequest request;
        request.parent = this;
        // Suggests the archive's own file name in the user's home directory.
        request.directory = QDir::homePath() + u"/"_s + modGlobal::GetFileName(m_archivePath);
        request.filter = u"Zip (*.zip)"_s;
        const QString target = fileDialogs().saveFile(request);
        if (target.isEmpty())
            return;
        modGlobal::CopyFileOver(m_archivePath, target);
        // Closes only once the copy has returned; both early returns above leave the dialog open.
        accept();
    });
}

void frmDistribution::cmdNo_Click()
{
    reject();
}

void frmDistribution::cmdLink_Click()
{
    // An empty combo box has index -1, and then there is nothing to choose.
    if (cboLinkStore->currentIndex() < 0)
        return;
    // Stored before the dialog closes, because show() asks for the choice as soon as the run is
    // over.
    m_chosenLinkStore = cboLinkStore->currentIndex();
    accept();
}

namespace {

// Connects the size limit notice interface to the dialog, so callers need not know the window
// class.
class SizeLimitDialog : public ISizeLimitNotice {
public:
    int show(const QString& archivePath, double megabytes, const std::vector<OversizeRecipient>& recipients,
        const std::vector<LinkStore>& linkStores) override
    {
        // A new dialog for each notice starts with an empty grid and no earlier choice of store.
        frmDistribution dialog;
        const auto& images = processState().recipientTypeImages;
        for (const OversizeRecipient& r : recipients) {
            // A type without a picture (a vendor found in the host's directory, say) is
            // listed without one.
            const QIcon picture
                = images && images->contains(r.typeKey) ? images->picture(r.typeKey) : QIcon();
            dialog.addRecipient(r.name, r.sizeLimit, picture);
        }
        dialog.setArchive(archivePath, megabytes);
        dialog.setLinkStores(linkStores);
        dialogRunner().run(dialog);
        // The result of the run itself is not used, so Yes and No are not told apart here; the
        // caller receives only the store choice, which counts in the order of linkStores.
        return dialog.chosenLinkStore();
    }
};

} // namespace

void installSizeLimitDialog()
{
    // Ownership of the notice passes to the callee. Call this before a size limit notice is to
    // appear in this dialog.
    setSizeLimitNotice(std::make_unique<SizeLimitDialog>());
}

} // namespace vexa
