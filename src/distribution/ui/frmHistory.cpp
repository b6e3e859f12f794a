/*
 * Shows past distribution runs in a filtered tree and lets the recipients a kept run did not serve
 * be delivered to again. A changed filter field leads to refresh, which hands a new filter to the
 * model, selects the earlier run again and rewrites the details and buttons. Top-level rows the
 * model inserts are expanded where recipients were left unserved, and the columns are then fitted
 * by a queued call. Delivering again reads the run afresh, lets a second dialog edit copies of its
 * entries and passes the checked ones to deliverAgain; once done, it refreshes the list, as
 * discarding does.
 */
#include "distribution/ui/frmHistory.h"

#include "distribution/RunRecorder.h"
#include "distribution/ui/HistoryModel.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "foundation/modGlobal.h"
#include "foundation/ui/ApplyFonts.h"
#include "foundation/ui/Twips.h"

#include <QAction>
#include <QCalendarWidget>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTableWidget>
#include <QTextDocument>
#include <QTimeZone>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace vexa {

using namespace Qt::StringLiterals;
using modGlobal::DecodeXmlText;
using modGlobal::EncodeXmlText;

namespace {

// Share of the room left beside columns 2 and 3 that columns 0 and 1 may each take: together at
// most 60 percent, unless the minimum width in fitColumnsNow is larger.
constexpr int kNameSharePercent = 30;

// Entry positions (clsXml.h).
constexpr int kLocation = 2;
// Emptied by recipients() when the mail addresses were edited.
constexpr int kAddressList = 5;
// A nested list whose item 1 holds the mail addresses.
constexpr int kMessage = 6;
// A nested list: item 1 is the address, item 2 the user, item 3 the password. Positions count from
// 1, so count() >= 8 means that this one is there.
constexpr int kFtpLocation = 8;

// Auto-default is turned off because a QDialog would otherwise let Enter in a filter field press
// one of the buttons. The accessible name is the caption without its mnemonic sign.
QPushButton* button(QWidget* parent, const QString& name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(modGlobal::TrimBlanks(QString(text).remove(u'&')));
    b->setAutoDefault(false);
    return b;
}

// The buddy gets the label's text as its accessible name, less the mnemonic sign and the colon:
// "&From:" is read as "From". It must not be null.
QLabel* label(QWidget* parent, const QString& name, const QString& text, QWidget* buddy)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setBuddy(buddy);
    buddy->setAccessibleName(QString(text).remove(u'&').remove(u':'));
    return l;
}

FilterDateEdit* dateEdit(QWidget* parent, const QString& name)
{
    auto* d = new FilterDateEdit(parent);
    d->setObjectName(name);
    return d;
}

bool isFtp(const RecordedDelivery& d)
{
    return d.kind == u"ftp"_s;
}

// What the user may correct: the folder, the FTP address or the mail addresses.
QString editableTarget(const RecordedDelivery& d, const NestedList& entry)
{
    // The shape of the entry is checked as well as the kind: an FTP entry with fewer than 8 items,
    // or with plain text at position 8, falls through to the plain location at position 2 and,
    // failing that, to the recorded target.
    if (isFtp(d) && entry.count() >= kFtpLocation && entry.isList(kFtpLocation))
        return DecodeXmlText(entry.list(kFtpLocation).text(1));
    if (d.kind == u"mail"_s && entry.count() >= kMessage && entry.isList(kMessage))
        return DecodeXmlText(entry.list(kMessage).text(1));
    if (entry.count() >= kLocation && !entry.isList(kLocation))
        return DecodeXmlText(entry.text(kLocation));
    return d.target;
}

} // namespace

// The popup is a window of its own but a child of the field, so it is deleted with it. Both the
// calendar and typed text end in setDate, which alone changes m_date.
FilterDateEdit::FilterDateEdit(QWidget* parent)
    : QLineEdit(parent)
    , m_popup(new QWidget(this, Qt::Popup))
    , m_calendar(new QCalendarWidget(m_popup))
{
    auto* layout = new QVBoxLayout(m_popup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_calendar);
    QAction* open = addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
    connect(open, &QAction::triggered, this, &FilterDateEdit::showCalendar);
    connect(m_calendar, &QCalendarWidget::activated, this, [this](const QDate& picked) {
        m_popup->hide();
        setDate(picked);
        setFocus();
    });
    // QCalendarWidget reports activated for Enter or a double click; passing clicked on makes a
    // single click pick the date too.
    connect(m_calendar, &QCalendarWidget::clicked, m_calendar, &QCalendarWidget::activated);
    // Comes with Enter and with the loss of focus, so one typed date can arrive twice; setDate
    // ignores the repeat.
    connect(this, &QLineEdit::editingFinished, this, &FilterDateEdit::take);
}

void FilterDateEdit::setDate(const QDate& date)
{
    // Text and colour are renewed even when the date is the same: this brings a typed date into
    // the short form and removes the red of an earlier bad entry. The signal, and with it a new
    // query, follows only a real change.
    setText(date.isValid() ? QLocale().toString(date, QLocale::ShortFormat) : QString());
    setPalette(QPalette());
    if (date == m_date)
        return;
    m_date = date;
    emit dateChanged(m_date);
}

// Tries the user's short format first and then the ISO form. If neither fits, m_date keeps its
// last value and so does the filter, while the text turns red until setDate runs again.
void FilterDateEdit::take()
{
    const QString typed = text().trimmed();
    if (typed.isEmpty()) {
        setDate(QDate());
        return;
    }
    const QLocale locale;
    // With a short format of two-digit years, "24" may be read as 1924 and becomes 2024. A format
    // with "yyyy" is exempt, so 1999 typed in full stays 1999.
    for (const QString& format : {locale.dateFormat(QLocale::ShortFormat), u"yyyy-MM-dd"_s}) {
        QDate date = locale.toDate(typed, format);
        // A two-digit year is of this century.
        if (date.isValid() && !format.contains(u"yyyy"_s) && date.year() < 2000)
            date = date.addYears(100);
        if (date.isValid()) {
            setDate(date);
            return;
        }
    }
    QPalette marked = palette();
    marked.setColor(QPalette::Text, Qt::red);
    setPalette(marked);
}

void FilterDateEdit::showCalendar()
{
    // Today is only where the calendar starts when the field is blank; the date of the field stays
    // unset until a day is picked.
    m_calendar->setSelectedDate(m_date.isValid() ? m_date : QDate::currentDate());
    m_popup->adjustSize();
    // A popup is placed in screen coordinates, hence the mapping from the field's lower left
    // corner.
    m_popup->move(mapToGlobal(rect().bottomLeft()));
    m_popup->show();
    m_calendar->setFocus();
}

void FilterDateEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F4
        || (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier))) {
        showCalendar();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// The order matters in places: the model is set before its signals and the selection model are
// connected, the fonts are applied before the details box is measured, and the first refresh comes
// when all widgets exist.
frmHistory::frmHistory(const QString& exportDir, QWidget* parent)
    : QDialog(parent)
    , m_exportDir(exportDir)
    , m_model(new HistoryModel(exportDir, this))
{
    setObjectName(u"frmHistory"_s);
    setWindowTitle(resText(u"LBL_HISTORY_CAPTION"_s));

    txtPackage = new QLineEdit(this);
    txtPackage->setObjectName(u"txtPackage"_s);
    txtRecipient = new QLineEdit(this);
    txtRecipient->setObjectName(u"txtRecipient"_s);
    dtpFrom = dateEdit(this, u"dtpFrom"_s);
    dtpUntil = dateEdit(this, u"dtpUntil"_s);
    lblPackage = label(this, u"lblPackage"_s, resText(u"LBL_HISTORY_PACKAGE"_s), txtPackage);
    lblRecipient = label(this, u"lblRecipient"_s, resText(u"LBL_HISTORY_RECIPIENT"_s), txtRecipient);
    lblFrom = label(this, u"lblFrom"_s, resText(u"LBL_HISTORY_FROM"_s), dtpFrom);
    lblUntil = label(this, u"lblUntil"_s, resText(u"LBL_HISTORY_UNTIL"_s), dtpUntil);

    tvwRuns = new QTreeView(this);
    tvwRuns->setObjectName(u"tvwRuns"_s);
    tvwRuns->setAccessibleName(resText(u"LBL_HISTORY_CAPTION"_s));
    tvwRuns->setModel(m_model);
    // More runs once the list is scrolled to within a screen of its end.
    m_model->setFetchWanted([this] {
        // With a maximum of 100 and a page step of 20, fetching starts at 80. A list shorter than
        // the view has a maximum of 0, so the test holds and pages are wanted until the view is
        // filled. A hidden tree wants none.
        const QScrollBar* bar = tvwRuns->verticalScrollBar();
        return tvwRuns->isVisible() && bar->value() >= bar->maximum() - bar->pageStep();
    });
    // Spares the view from measuring each row, but holds only while all rows have the same height.
    tvwRuns->setUniformRowHeights(true);
    tvwRuns->setTextElideMode(Qt::ElideMiddle);
    tvwRuns->setAllColumnsShowFocus(true);
    tvwRuns->header()->setStretchLastSection(true);
    tvwRuns->setMinimumSize(twipsX(this, 13000), twipsY(this, 3600));

    txtDetails = new QPlainTextEdit(this);
    txtDetails->setObjectName(u"txtDetails"_s);
    txtDetails->setReadOnly(true);
    txtDetails->setTabChangesFocus(true);
    lblDetails = label(this, u"lblDetails"_s, resText(u"LBL_HISTORY_DETAILS"_s), txtDetails);

    cmdDeliverAgain = button(this, u"cmdDeliverAgain"_s, resText(u"BTN_DELIVER_AGAIN"_s));
    cmdDiscard = button(this, u"cmdDiscard"_s, resText(u"BTN_DISCARD"_s));
    cmdClose = button(this, u"cmdClose"_s, resText(u"BTN_HISTORY_CLOSE"_s));

    auto* filter = new QGridLayout;
    filter->addWidget(lblPackage, 0, 0);
    filter->addWidget(txtPackage, 0, 1);
    filter->addWidget(lblFrom, 0, 2);
    filter->addWidget(dtpFrom, 0, 3);
    filter->addWidget(lblRecipient, 1, 0);
    filter->addWidget(txtRecipient, 1, 1);
    filter->addWidget(lblUntil, 1, 2);
    filter->addWidget(dtpUntil, 1, 3);
    filter->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdDeliverAgain);
    buttons->addWidget(cmdDiscard);
    buttons->addStretch(1);
    buttons->addWidget(cmdClose);
    auto* all = new QVBoxLayout(this);
    all->addLayout(filter);
    all->addWidget(tvwRuns, 1);
    all->addWidget(lblDetails);
    all->addWidget(txtDetails);
    all->addLayout(buttons);

    connect(txtPackage, &QLineEdit::textChanged, this, &frmHistory::refresh);
    connect(txtRecipient, &QLineEdit::textChanged, this, &frmHistory::refresh);
    connect(dtpFrom, &FilterDateEdit::dateChanged, this, &frmHistory::refresh);
    connect(dtpUntil, &FilterDateEdit::dateChanged, this, &frmHistory::refresh);
    // An invalid parent means that runs were added, not attempts under a run. The connection is
    // made after setModel, so the view has already taken in the new rows when they are expanded
    // here.
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex& under, int first, int last) {
            if (!under.isValid())
                expandUnserved(first, last);
            fitColumns();
        });
    connect(m_model, &QAbstractItemModel::modelReset, this, &frmHistory::fitColumns);
    connect(tvwRuns, &QTreeView::expanded, this, &frmHistory::fitColumns);
    connect(tvwRuns, &QTreeView::collapsed, this, &frmHistory::fitColumns);
    // The selection model exists only since setModel; setting another model later would bring a
    // new one without this connection.
    connect(
        tvwRuns->selectionModel(), &QItemSelectionModel::currentChanged, this, &frmHistory::currentChanged);
    connect(cmdDeliverAgain, &QPushButton::clicked, this, &frmHistory::cmdDeliverAgain_Click);
    connect(cmdDiscard, &QPushButton::clicked, this, &frmHistory::cmdDiscard_Click);
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::reject);

    // Must precede the height below, which is computed from the font in use. currentChanged writes
    // at most one line per column, hence the kColumns lines.
    modGlobal::ApplyFonts(this);
    // Room for every line of a run's or an attempt's details.
    txtDetails->setFixedHeight(txtDetails->fontMetrics().lineSpacing() * HistoryModel::kColumns
        + 2 * (txtDetails->frameWidth() + int(txtDetails->document()->documentMargin())) + 2);
    // The filter fields are still blank, so this first list is unfiltered. It has to come before
    // the look at the model's error.
    refresh();
    if (!m_model->error().isEmpty())
        showMessage(
            resText(u"MSG_RECORD_UNREADABLE"_s).arg(m_model->error()), windowTitle(), MsgIcon::Exclamation);
}

void frmHistory::refresh()
{
    attempt([&] {
        // Taken before the filter is set, because the current index may not survive the new list;
        // the run's id does.
        const qint64 selected = selectedRun();
        HistoryFilter filter;
        filter.package = txtPackage->text().trimmed();
        filter.recipient = txtRecipient->text().trimmed();
        if (dtpFrom->date().isValid())
            filter.from = dtpFrom->date().startOfDay(QTimeZone::systemTimeZone());
        // The end is the start of the following day, so that the chosen day counts in full: 5
        // March gives 6 March 00:00 local time. startOfDay also copes with days on which the clock
        // change skips midnight.
        if (dtpUntil->date().isValid())
            filter.to = dtpUntil->date().addDays(1).startOfDay(QTimeZone::systemTimeZone());
        m_model->setFilter(filter);
        // A run that the new filter leaves out, or an id of 0, gives no index; the first row is
        // taken then, which is invalid too when the list is empty.
        QModelIndex current = m_model->indexOfRun(selected);
        if (!current.isValid())
            current = m_model->index(0, 0);
        tvwRuns->setCurrentIndex(current);
        // Called directly as well, since the selection model sends no signal when the current
        // index stays the same, as in a list that remains empty. Details and buttons would
        // otherwise keep their old state.
        currentChanged();
    });
}

// Takes the rows of one inserted page, both ends included. With the tree's signals blocked,
// expanding does not call fitColumns; the rowsInserted handler does so once afterwards.
void frmHistory::expandUnserved(int first, int last)
{
    // One fit for the whole page, not one per expanded run.
    const QSignalBlocker quiet(tvwRuns);
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = m_model->index(row, 0);
        const RecordedRun* run = m_model->runAt(index);
        if (run && !run->unserved().empty())
            tvwRuns->expand(index);
    }
}

void frmHistory::fitColumns()
{
    // Later, once: fitting lays the list out, which may fetch a page, which fits again.
    if (m_fitQueued)
        return;
    m_fitQueued = true;
    // Bound to this window, so the call is dropped if the window is gone before the event loop
    // gets to it.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the fit, so that a page fetched during it can queue the next one.
        m_fitQueued = false;
        attempt([&] { fitColumnsNow(); });
    });
}

void frmHistory::fitColumnsNow()
{
    // The result and the time whole; of the room left, names and targets get at most
    // kNameShare each and the details the rest. A cut text is whole in its tooltip and in
    // the details.
    for (int c = 0; c + 1 < HistoryModel::kColumns; ++c)
        tvwRuns->resizeColumnToContents(c);
    // With a viewport of 1000 pixels and 150 for each of columns 2 and 3, the room is 700 and the
    // limit 210: a name needing 300 is cut to 210, one needing 120 keeps 120.
    const int room = tvwRuns->viewport()->width() - tvwRuns->columnWidth(2) - tvwRuns->columnWidth(3);
    // The lower bound keeps names readable in a narrow window, where the room may even be
    // negative.
    const int most = std::max(room * kNameSharePercent / 100, twipsX(this, 1500));
    for (int c = 0; c < 2; ++c)
        tvwRuns->setColumnWidth(c, std::min(tvwRuns->columnWidth(c), most));
}

qint64 frmHistory::selectedRun() const
{
    // An invalid index yields an empty QVariant, which converts to 0.
    return tvwRuns->currentIndex().data(HistoryModel::RunIdRole).toLongLong();
}

// Builds the details from the whole texts of the current line, one "header: text" line per column
// that is not empty. Without a current line the loop does not run, the box is cleared and both
// buttons go grey.
void frmHistory::currentChanged()
{
    attempt([&] {
        const QModelIndex current = tvwRuns->currentIndex();
        QStringList lines;
        for (int c = 0; c < HistoryModel::kColumns && current.isValid(); ++c) {
            const QString text = m_model->wholeText(current.siblingAtColumn(c));
            if (!text.isEmpty())
                lines << m_model->headerData(c, Qt::Horizontal).toString() + u": "_s + text;
        }
        txtDetails->setPlainText(lines.join(u'\n'));
        updateButtons();
    });
}

void frmHistory::updateButtons()
{
    const RecordedRun* run = m_model->runAt(tvwRuns->currentIndex());
    // A run with an empty outbox has no kept archive, so neither button applies. Discarding needs
    // just the archive; delivering again also needs an unserved recipient.
    const bool kept = run && !run->outbox.isEmpty();
    cmdDeliverAgain->setEnabled(kept && !run->unserved().empty());
    cmdDiscard->setEnabled(kept);
}

void frmHistory::cmdDeliverAgain_Click()
{
    reportErrors(u"frmHistory:cmdDeliverAgain_Click"_s, [&] {
        const qint64 id = selectedRun();
        // Read from the record, not taken from the model, so the dialog starts from what is stored
        // now; a run no longer found ends the action quietly.
        const auto run = DeliveryRecord(m_exportDir, true).run(id);
        if (!run)
            return;
        // The dialog keeps pointers into run, which therefore has to be declared before it and
        // outlive it.
        frmDeliverAgain dialog(*run, this);
        if (dialogRunner().run(dialog) != QDialog::Accepted)
            return;
        const auto recipients = dialog.recipients();
        // OK with all recipients unchecked delivers nothing, but the list is still read again.
        if (!recipients.empty())
            deliverAgain(m_exportDir, id, recipients);
        refresh();
    });
}

void frmHistory::cmdDiscard_Click()
{
    reportErrors(u"frmHistory:cmdDiscard_Click"_s, [&] {
        if (showMessage(resText(u"MSG_RECORD_DISCARD"_s), windowTitle(), MsgIcon::Question, MsgButtons::YesNo)
            != MsgAnswer::Yes)
            return;
        // The refresh that follows selects the same run again if it is still listed, and sets the
        // buttons anew.
        discardKeptArchive(m_exportDir, selectedRun());
        refresh();
    });
}

// Row n of the table, m_unserved[n] and m_passwords[n] belong to the same recipient, so the table
// must not be sorted or lose rows. The caller's run must outlive the dialog, since m_unserved
// points to its deliveries.
frmDeliverAgain::frmDeliverAgain(const RecordedRun& run, QWidget* parent)
    : QDialog(parent)
    , m_unserved(run.unserved())
{
    setObjectName(u"frmDeliverAgain"_s);
    setWindowTitle(resText(u"LBL_AGAIN_CAPTION"_s) + u" - "_s + run.package);
    lblInfo = new QLabel(resText(u"LBL_AGAIN_INFO"_s), this);
    lblInfo->setObjectName(u"lblInfo"_s);
    lblInfo->setWordWrap(true);

    FlexAgain = new QTableWidget(int(m_unserved.size()), 3, this);
    FlexAgain->setObjectName(u"FlexAgain"_s);
    FlexAgain->setAccessibleName(lblInfo->text());
    // Tab leaves the table for the password field instead of walking through the cells.
    FlexAgain->setTabKeyNavigation(false);
    FlexAgain->verticalHeader()->hide();
    FlexAgain->setHorizontalHeaderLabels({resText(u"AGAIN_COL_0_HEADER"_s), resText(u"AGAIN_COL_1_HEADER"_s),
        resText(u"AGAIN_COL_2_HEADER"_s)});
    FlexAgain->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_passwords.resize(m_unserved.size());
    for (int row = 0; row < int(m_unserved.size()); ++row) {
        const RecordedDelivery& d = *m_unserved[size_t(row)];
        const NestedList entry = DeliveryRecord::entryFromJson(d.entry);
        auto* name = new QTableWidgetItem(d.name);
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        name->setCheckState(Qt::Checked);
        FlexAgain->setItem(row, 0, name);
        auto* target = new QTableWidgetItem(editableTarget(d, entry));
        // The target of this kind is shown but cannot be edited; recipients() hands its entry on
        // unchanged.
        if (d.kind == u"trellis"_s)
            target->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        FlexAgain->setItem(row, 1, target);
        auto* user
            = new QTableWidgetItem(isFtp(d) && entry.count() >= kFtpLocation && entry.isList(kFtpLocation)
                    ? DecodeXmlText(entry.list(kFtpLocation).text(2))
                    : QString());
        if (!isFtp(d))
            user->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        FlexAgain->setItem(row, 2, user);
    }
    FlexAgain->setWordWrap(false);
    FlexAgain->setTextElideMode(Qt::ElideMiddle);
    FlexAgain->resizeColumnsToContents();
    FlexAgain->setMinimumSize(twipsX(this, 9000), twipsY(this, 1800));

    txtPassword = new QLineEdit(this);
    txtPassword->setObjectName(u"txtPassword"_s);
    txtPassword->setEchoMode(QLineEdit::Password);
    lblPassword = label(this, u"lblPassword"_s, resText(u"LBL_AGAIN_PASSWORD"_s), txtPassword);
    // textEdited reports only what the user types, so the setText in currentRowChanged is not
    // written back into m_passwords.
    connect(txtPassword, &QLineEdit::textEdited, this, [this](const QString& text) {
        const int row = FlexAgain->currentRow();
        if (row >= 0 && size_t(row) < m_passwords.size())
            m_passwords[size_t(row)] = text;
    });
    connect(FlexAgain, &QTableWidget::currentCellChanged, this, [this](int row) { currentRowChanged(row); });

    // Shares its caption with the button of the history window, less the dots that announce a
    // further dialog.
    cmdOK = button(this, u"cmdOK"_s, resText(u"BTN_DELIVER_AGAIN"_s).remove(u"..."_s));
    cmdCancel = button(this, u"cmdCancel"_s, resText(u"BTN_CANCEL"_s));
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* password = new QHBoxLayout;
    password->addWidget(lblPassword);
    password->addWidget(txtPassword, 1);
    auto* all = new QVBoxLayout(this);
    all->addWidget(lblInfo);
    all->addWidget(FlexAgain, 1);
    all->addLayout(password);
    all->addLayout(buttons);
    modGlobal::ApplyFonts(this);
    // The first FTP recipient's row, so the password can be typed at once.
    int first = 0;
    for (int row = 0; row < int(m_unserved.size()); ++row)
        if (isFtp(*m_unserved[size_t(row)])) {
            first = row;
            break;
        }
    FlexAgain->setCurrentCell(first, 0);
    // Needed besides the signal: with no rows there is no current cell to change to, and this call
    // with row -1 disables the password field.
    currentRowChanged(FlexAgain->currentRow());
}

// One password field serves all rows: it shows the password typed so far for an FTP row and is
// blank and disabled on the others. The stored passwords are not touched.
void frmDeliverAgain::currentRowChanged(int row)
{
    const bool ftp = row >= 0 && size_t(row) < m_unserved.size() && isFtp(*m_unserved[size_t(row)]);
    txtPassword->setEnabled(ftp);
    txtPassword->setText(ftp ? m_passwords[size_t(row)] : QString());
    // Whose password it is, for a screen reader; the name itself stays the label's.
    txtPassword->setAccessibleDescription(ftp ? m_unserved[size_t(row)]->name : QString());
}

// Each entry is built anew from the recorded JSON and then edited, so the run itself stays as it
// was and the method can be called repeatedly.
std::vector<std::pair<int, NestedList>> frmDeliverAgain::recipients() const
{
    std::vector<std::pair<int, NestedList>> chosen;
    for (int row = 0; row < int(m_unserved.size()); ++row) {
        if (FlexAgain->item(row, 0)->checkState() != Qt::Checked)
            continue;
        const RecordedDelivery& d = *m_unserved[size_t(row)];
        NestedList entry = DeliveryRecord::entryFromJson(d.entry);
        const QString target = modGlobal::TrimBlanks(FlexAgain->item(row, 1)->text());
        // Replaces a plain item that is already there; a missing position or a nested list is left
        // alone, so the shape of the entry does not change.
        const auto set = [](NestedList& list, int pos, const QString& plain) {
            if (list.count() >= pos && !list.isList(pos))
                list.item(pos) = NestedList::Item(EncodeXmlText(plain));
        };
        if (d.kind == u"folder"_s) {
            set(entry, kLocation, target);
        } else if (isFtp(d) && entry.count() >= kFtpLocation && entry.isList(kFtpLocation)) {
            // Address and user are trimmed but the password is taken as typed, or empty if none
            // was. The address also goes to kLocation, so that both places name the same target.
            NestedList& location = entry.list(kFtpLocation);
            set(location, 1, target);
            set(location, 2, modGlobal::TrimBlanks(FlexAgain->item(row, 2)->text()));
            set(location, 3, m_passwords[size_t(row)]);
            set(entry, kLocation, target);
        } else if (d.kind == u"mail"_s && entry.count() >= kMessage && entry.isList(kMessage)) {
            // Changed addresses are the ones typed: the address book's picks go with the old.
            if (target != editableTarget(d, entry) && entry.isList(kAddressList))
                entry.item(kAddressList) = NestedList::Item(QString());
            set(entry.list(kMessage), 1, target);
            set(entry, kLocation, target);
        }
        // The position is the recipient's place in the whole run, not the row, as served
        // recipients have no row here.
        chosen.emplace_back(d.position, std::move(entry));
    }
    return chosen;
}

// The window is a local object: closing it ends run and destroys it together with its model.
void showHistory(const QString& exportDir, QWidget* parent)
{
    frmHistory window(exportDir, parent);
    dialogRunner().run(window);
}

} // namespace vexa
