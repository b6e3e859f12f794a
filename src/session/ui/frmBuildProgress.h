#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace vexa {

// How far the package build has come: the current step, and the bytes or the part of it
// done. The build runs on the user-interface thread, so the window is not modal and runs
// no loop of its own: every update processes the pending window events, which keeps this
// window and the wizard painted. While it exists the wizard is disabled and cannot be
// closed; both return to what they were when it goes.
class frmBuildProgress : public QWidget {
    Q_OBJECT
public:
    // wizard may be nullptr (a build started without a window).
    explicit frmBuildProgress(QWidget* wizard);
    ~frmBuildProgress() override;

    // A new step; its bar runs without a known end until progress arrives.
    void setStep(const QString& text);
    // The bytes of the step's transfer; total 0 when not known.
    void setBytes(qint64 done, qint64 total);
    // The part of the step done, from 0 to 1.
    void setFraction(double done);
    // For long work without progress of its own: processes events now and then.
    void keepAlive();
    // The build is over: the window goes before the result is told, so that no message
    // stands in front of a progress that has stopped.
    void done();

    QLabel* lblStep;
    QLabel* lblDetail;
    QProgressBar* prgStep;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void processEvents(bool now);

    QPointer<QWidget> m_wizard;
    bool m_wizardWasEnabled = true;
    QElapsedTimer m_lastEvents;
};

} // namespace vexa
