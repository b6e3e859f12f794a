#include "distribution/ui/frmHistory.h"

#include "distribution/RunRecorder.h"
#include "foundation/ProcessState.h"
#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "foundation/modGlobal.h"
#include "foundation/ui/ApplyFonts.h"
#include "foundation/ui/Twips.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeZone>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vexa {

using namespace Qt::StringLiterals;
using modGlobal::DecodeXmlText;
using modGlobal::EncodeXmlText;

namespace {

// Entry positions (clsXml.h).
constexpr int kLocation = 2;
constexpr int kAddressList = 5;
constexpr int kMessage = 6;
constexpr int kFtpLocation = 8;

constexpr int kRunRole = Qt::UserRole + 1;

QPushButton* button(QWidget* parent, const QString& name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(modGlobal::TrimBlanks(QString(text).remove(u'&')));
    b->setAutoDefault(false);
    return b;
}

QLabel* label(QWidget* parent, const QString& name, const QString& text, QWidget* buddy)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setBuddy(buddy);
    buddy->setAccessibleName(QString(text).remove(u'&').remove(u':'));
    return l;
}

QString resultText(const QString& result)
{
    static const std::pair<QString, QString> keys[] = {{recordResult::Delivered, u"RESULT_DELIVERED"_s},
        {recordResult::Failed, u"RESULT_FAILED"_s}, {recordResult::Unfinished, u"RESULT_UNFINISHED"_s},
        {recordResult::NotBuilt, u"RESULT_NOT_BUILT"_s}, {recordResult::HeldBack, u"RESULT_HELD_BACK"_s},
        {recordResult::Partly, u"RESULT_PARTLY"_s}};
    for (const auto& [word, key] : keys)
        if (word == result) {
            const QString text = resText(key);
            return text.isEmpty() ? result : text;
        }
    return result;
}

QString timeText(const QDateTime& t)
{
    return t.isValid() ? QLocale().toString(t.toLocalTime(), QLocale::ShortFormat) : QString();
}

QDateEdit* dateEdit(QWidget* parent, const QString& name)
{
    auto* d = new QDateEdit(parent);
    d->setObjectName(name);
    d->setCalendarPopup(true);
    // The earliest date stands for "no limit" and shows as blank.
    d->setMinimumDate(QDate(2000, 1, 1));
    d->setSpecialValueText(u" "_s);
    d->setDate(d->minimumDate());
    return d;
}

bool isFtp(const RecordedDelivery& d)
{
    return d.kind == u"ftp"_s;
}

// What the user may correct: the folder, the FTP address or the mail addresses.
QString editableTarget(const RecordedDelivery& d, const NestedList& entry)
{
    if (isFtp(d) && entry.count() >= kFtpLocation && entry.isList(kFtpLocation))
        return DecodeXmlText(entry.list(kFtpLocation).text(1));
    if (d.kind == u"mail"_s && entry.count() >= kMessage && entry.isList(kMessage))
        return DecodeXmlText(entry.list(kMessage).text(1));
    if (entry.count() >= kLocation && !entry.isList(kLocation))
        return DecodeXmlText(entry.text(kLocation));
    return d.target;
}

} // namespace

frmHistory::frmHistory(const QString& exportDir, QWidget* parent)
    : QDialog(parent)
    , m_exportDir(exportDir)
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

    tvwRuns = new QTreeWidget(this);
    tvwRuns->setObjectName(u"tvwRuns"_s);
    tvwRuns->setAccessibleName(resText(u"LBL_HISTORY_CAPTION"_s));
    tvwRuns->setHeaderLabels({resText(u"HISTORY_COL_0_HEADER"_s), resText(u"HISTORY_COL_1_HEADER"_s),
        resText(u"HISTORY_COL_2_HEADER"_s), resText(u"HISTORY_COL_3_HEADER"_s),
        resText(u"HISTORY_COL_4_HEADER"_s)});
    tvwRuns->setUniformRowHeights(true);
    tvwRuns->setTextElideMode(Qt::ElideMiddle);
    tvwRuns->setMinimumSize(twipsX(this, 13000), twipsY(this, 3600));

    cmdDeliverAgain = button(this, u"cmdDeliverAgain"_s, resText(u"BTN_DELIVER_AGAIN"_s));
    cmdDiscard = button(this, u"cmdDiscard"_s, resText(u"BTN_DISCARD"_s));
    cmdClose = button(this, u"cmdClose"_s, resText(u"BTN_CLOSE"_s));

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
    all->addLayout(buttons);

    connect(txtPackage, &QLineEdit::textChanged, this, &frmHistory::refresh);
    connect(txtRecipient, &QLineEdit::textChanged, this, &frmHistory::refresh);
    connect(dtpFrom, &QDateEdit::dateChanged, this, &frmHistory::refresh);
    connect(dtpUntil, &QDateEdit::dateChanged, this, &frmHistory::refresh);
    connect(tvwRuns, &QTreeWidget::currentItemChanged, this, &frmHistory::updateButtons);
    connect(cmdDeliverAgain, &QPushButton::clicked, this, &frmHistory::cmdDeliverAgain_Click);
    connect(cmdDiscard, &QPushButton::clicked, this, &frmHistory::cmdDiscard_Click);
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::reject);

    modGlobal::ApplyFonts(this);
    refresh();
    const QString error = DeliveryRecord(m_exportDir, true).error();
    if (!error.isEmpty())
        showMessage(resText(u"MSG_RECORD_UNREADABLE"_s).arg(error), windowTitle(), MsgIcon::Exclamation);
}

void frmHistory::refresh()
{
    attempt([&] {
        const qint64 selected = selectedRun();
        HistoryFilter filter;
        filter.package = txtPackage->text().trimmed();
        filter.recipient = txtRecipient->text().trimmed();
        if (dtpFrom->date() != dtpFrom->minimumDate())
            filter.from = dtpFrom->date().startOfDay(QTimeZone::systemTimeZone());
        if (dtpUntil->date() != dtpUntil->minimumDate())
            filter.to = dtpUntil->date().addDays(1).startOfDay(QTimeZone::systemTimeZone());
        const DeliveryRecord record(m_exportDir, true);
        m_runs = record.runs(filter);

        tvwRuns->clear();
        QTreeWidgetItem* current = nullptr;
        for (const RecordedRun& run : m_runs) {
            QStringList objects;
            for (const RecordedObject& o : run.objects)
                objects << (o.revision.isEmpty() ? o.number : o.number + u' ' + o.revision);
            QString result = resultText(run.result);
            if (!run.outbox.isEmpty())
                result += u" ("_s + resText(u"RESULT_KEPT"_s) + u')';
            auto* top = new QTreeWidgetItem(tvwRuns,
                {run.package, objects.join(u", "_s), result, timeText(run.started),
                    QStringList{run.setup, run.user}.join(u", "_s)});
            top->setData(0, kRunRole, run.id);
            for (const RecordedDelivery& d : run.deliveries) {
                // The record keeps how it was checked in its own words; shown in the user's.
                QString checked = d.verified ? resText(u"VERIFY_"_s + d.kind.toUpper()) : QString();
                if (d.verified && checked.isEmpty())
                    checked = d.verification;
                const QString details = d.reason.isEmpty() ? checked : d.reason;
                auto* child = new QTreeWidgetItem(top,
                    {d.name, d.target, resultText(d.result), timeText(d.ended),
                        QString(details).replace(u"\r\n"_s, u" "_s)});
                child->setData(0, kRunRole, run.id);
                child->setToolTip(4, details);
            }
            if (!run.unserved().empty())
                top->setExpanded(true);
            if (run.id == selected)
                current = top;
        }
        // Long paths and reasons are elided, so the result and time columns stay in view.
        for (int c = 0; c < tvwRuns->columnCount(); ++c) {
            tvwRuns->resizeColumnToContents(c);
            if (c < 2)
                tvwRuns->setColumnWidth(c, std::min(tvwRuns->columnWidth(c), twipsX(this, 3000)));
        }
        if (!current && tvwRuns->topLevelItemCount() > 0)
            current = tvwRuns->topLevelItem(0);
        tvwRuns->setCurrentItem(current);
        updateButtons();
    });
}

qint64 frmHistory::selectedRun() const
{
    const QTreeWidgetItem* item = tvwRuns->currentItem();
    return item ? item->data(0, kRunRole).toLongLong() : 0;
}

void frmHistory::updateButtons()
{
    const qint64 id = selectedRun();
    const RecordedRun* run = nullptr;
    for (const RecordedRun& r : m_runs)
        if (r.id == id)
            run = &r;
    const bool kept = run && !run->outbox.isEmpty();
    cmdDeliverAgain->setEnabled(kept && !run->unserved().empty());
    cmdDiscard->setEnabled(kept);
}

void frmHistory::cmdDeliverAgain_Click()
{
    reportErrors(u"frmHistory:cmdDeliverAgain_Click"_s, [&] {
        const qint64 id = selectedRun();
        const auto run = DeliveryRecord(m_exportDir, true).run(id);
        if (!run)
            return;
        frmDeliverAgain dialog(*run, this);
        if (dialogRunner().run(dialog) != QDialog::Accepted)
            return;
        const auto recipients = dialog.recipients();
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
        discardKeptArchive(m_exportDir, selectedRun());
        refresh();
    });
}

frmDeliverAgain::frmDeliverAgain(const RecordedRun& run, QWidget* parent)
    : QDialog(parent)
    , m_unserved(run.unserved())
{
    setObjectName(u"frmDeliverAgain"_s);
    setWindowTitle(resText(u"LBL_AGAIN_CAPTION"_s) + u" - "_s + run.package);
    lblInfo = new QLabel(resText(u"LBL_AGAIN_INFO"_s), this);
    lblInfo->setObjectName(u"lblInfo"_s);
    lblInfo->setWordWrap(true);

    FlexAgain = new QTableWidget(int(m_unserved.size()), 4, this);
    FlexAgain->setObjectName(u"FlexAgain"_s);
    FlexAgain->setAccessibleName(lblInfo->text());
    FlexAgain->verticalHeader()->hide();
    FlexAgain->setHorizontalHeaderLabels({resText(u"AGAIN_COL_0_HEADER"_s), resText(u"AGAIN_COL_1_HEADER"_s),
        resText(u"AGAIN_COL_2_HEADER"_s), resText(u"AGAIN_COL_3_HEADER"_s)});
    FlexAgain->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    for (int row = 0; row < int(m_unserved.size()); ++row) {
        const RecordedDelivery& d = *m_unserved[size_t(row)];
        const NestedList entry = DeliveryRecord::entryFromJson(d.entry);
        auto* name = new QTableWidgetItem(d.name);
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        name->setCheckState(Qt::Checked);
        FlexAgain->setItem(row, 0, name);
        auto* target = new QTableWidgetItem(editableTarget(d, entry));
        if (d.kind == u"trellis"_s)
            target->setFlags(Qt::ItemIsEnabled);
        FlexAgain->setItem(row, 1, target);
        auto* user
            = new QTableWidgetItem(isFtp(d) && entry.count() >= kFtpLocation && entry.isList(kFtpLocation)
                    ? DecodeXmlText(entry.list(kFtpLocation).text(2))
                    : QString());
        if (!isFtp(d))
            user->setFlags(Qt::NoItemFlags);
        FlexAgain->setItem(row, 2, user);
        if (isFtp(d)) {
            auto* password = new QLineEdit(FlexAgain);
            password->setObjectName(u"txtPassword%1"_s.arg(row));
            password->setEchoMode(QLineEdit::Password);
            password->setAccessibleName(resText(u"AGAIN_COL_3_HEADER"_s) + u' ' + d.name);
            FlexAgain->setCellWidget(row, 3, password);
        } else {
            auto* none = new QTableWidgetItem;
            none->setFlags(Qt::NoItemFlags);
            FlexAgain->setItem(row, 3, none);
        }
    }
    FlexAgain->setWordWrap(false);
    FlexAgain->setTextElideMode(Qt::ElideMiddle);
    FlexAgain->resizeColumnsToContents();
    FlexAgain->setMinimumSize(twipsX(this, 9000), twipsY(this, 1800));

    cmdOK = button(this, u"cmdOK"_s, resText(u"BTN_DELIVER_AGAIN"_s).remove(u"..."_s));
    cmdCancel = button(this, u"cmdCancel"_s, resText(u"BTN_CANCEL"_s));
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* all = new QVBoxLayout(this);
    all->addWidget(lblInfo);
    all->addWidget(FlexAgain, 1);
    all->addLayout(buttons);
    modGlobal::ApplyFonts(this);
}

std::vector<std::pair<int, NestedList>> frmDeliverAgain::recipients() const
{
    std::vector<std::pair<int, NestedList>> chosen;
    for (int row = 0; row < int(m_unserved.size()); ++row) {
        if (FlexAgain->item(row, 0)->checkState() != Qt::Checked)
            continue;
        const RecordedDelivery& d = *m_unserved[size_t(row)];
        NestedList entry = DeliveryRecord::entryFromJson(d.entry);
        const QString target = modGlobal::TrimBlanks(FlexAgain->item(row, 1)->text());
        const auto set = [](NestedList& list, int pos, const QString& plain) {
            if (list.count() >= pos && !list.isList(pos))
                list.item(pos) = NestedList::Item(EncodeXmlText(plain));
        };
        if (d.kind == u"folder"_s) {
            set(entry, kLocation, target);
        } else if (isFtp(d) && entry.count() >= kFtpLocation && entry.isList(kFtpLocation)) {
            NestedList& location = entry.list(kFtpLocation);
            set(location, 1, target);
            set(location, 2, modGlobal::TrimBlanks(FlexAgain->item(row, 2)->text()));
            if (const auto* password = qobject_cast<QLineEdit*>(FlexAgain->cellWidget(row, 3)))
                set(location, 3, password->text());
            set(entry, kLocation, target);
        } else if (d.kind == u"mail"_s && entry.count() >= kMessage && entry.isList(kMessage)) {
            // Changed addresses are the ones typed: the address book's picks go with the old.
            if (target != editableTarget(d, entry) && entry.isList(kAddressList))
                entry.item(kAddressList) = NestedList::Item(QString());
            set(entry.list(kMessage), 1, target);
            set(entry, kLocation, target);
        }
        chosen.emplace_back(d.position, std::move(entry));
    }
    return chosen;
}

void showHistory(const QString& exportDir, QWidget* parent)
{
    frmHistory window(exportDir, parent);
    dialogRunner().run(window);
}

} // namespace vexa
