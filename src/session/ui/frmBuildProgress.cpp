#include "session/ui/frmBuildProgress.h"

#include "foundation/ProcessState.h"
#include "foundation/ui/ApplyFonts.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

constexpr int kBarRange = 1000;
// Often enough for the window to follow, seldom enough to cost nothing next to a transfer.
constexpr qint64 kEventIntervalMs = 50;

} // namespace

frmBuildProgress::frmBuildProgress(QWidget* wizard)
    : QWidget(wizard, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_wizard(wizard)
{
    setObjectName(u"frmBuildProgress"_s);
    setWindowTitle(resText(u"MSG_EXPORT_TITLE"_s));
    setWindowModality(Qt::NonModal);
    setAttribute(Qt::WA_DeleteOnClose, false);

    lblStep = new QLabel(this);
    lblStep->setObjectName(u"lblStep"_s);
    lblStep->setWordWrap(true);
    lblDetail = new QLabel(this);
    lblDetail->setObjectName(u"lblDetail"_s);
    prgStep = new QProgressBar(this);
    prgStep->setObjectName(u"prgStep"_s);
    prgStep->setTextVisible(false);
    prgStep->setRange(0, 0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblStep);
    layout->addWidget(prgStep);
    layout->addWidget(lblDetail);
    setMinimumWidth(420);
    modGlobal::ApplyFonts(this);

    if (m_wizard) {
        m_wizardWasEnabled = m_wizard->isEnabled();
        m_wizard->setEnabled(false);
        // A window is not disabled along with its parent when it says so itself; without
        // this the progress would be drawn greyed out, as if it had stopped.
        setEnabled(true);
        m_wizard->installEventFilter(this);
        const QRect frame = m_wizard->geometry();
        adjustSize();
        move(frame.center() - rect().center());
    }
    show();
    processEvents(true);
}

frmBuildProgress::~frmBuildProgress()
{
    if (m_wizard) {
        m_wizard->removeEventFilter(this);
        m_wizard->setEnabled(m_wizardWasEnabled);
    }
}

void frmBuildProgress::setStep(const QString& text)
{
    lblStep->setText(text);
    lblStep->setAccessibleName(text);
    lblDetail->clear();
    prgStep->setRange(0, 0);
    // A package of many small files changes its step thousands of times a second; the
    // window shows the latest at the next repaint.
    processEvents(false);
}

void frmBuildProgress::setBytes(qint64 done, qint64 total)
{
    const QLocale locale;
    if (total > 0) {
        prgStep->setRange(0, kBarRange);
        prgStep->setValue(static_cast<int>(std::min(done, total) * kBarRange / total));
        lblDetail->setText(locale.formattedDataSize(done) + u' ' + resText(u"DLG_MSG_OF"_s) + u' '
            + locale.formattedDataSize(total));
    } else {
        lblDetail->setText(locale.formattedDataSize(done));
    }
    processEvents(false);
}

void frmBuildProgress::setFraction(double done)
{
    prgStep->setRange(0, kBarRange);
    prgStep->setValue(static_cast<int>(std::clamp(done, 0.0, 1.0) * kBarRange));
    processEvents(false);
}

void frmBuildProgress::keepAlive()
{
    processEvents(false);
}

void frmBuildProgress::done()
{
    hide();
}

void frmBuildProgress::processEvents(bool now)
{
    if (!now && m_lastEvents.isValid() && m_lastEvents.elapsed() < kEventIntervalMs)
        return;
    m_lastEvents.restart();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool frmBuildProgress::eventFilter(QObject* watched, QEvent* event)
{
    // The build runs inside the wizard's Finish: closing the wizard now would take the
    // session from under it.
    if (watched == m_wizard && event->type() == QEvent::Close) {
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmBuildProgress::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

} // namespace vexa
