// Switching the wizard's steps. The window validates before it asks; nothing is
// checked here.
#include "session/ui/clsExport.h"

#include "foundation/VexaError.h"
#include "wizard/StepMarker.h"
#include "wizard/frmExport.h"

#include <QFrame>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

const QColor kCurrent(255, 255, 255);
const QColor kOther(128, 128, 128);

} // namespace

void clsExport::GotoNextStep()
{
    reportErrors(u"clsExport:GotoNextStep"_s, [&] {
        frmExport& w = requireWindow();
        if (!w.fraStep1->isHidden()) {
            w.fraStep2->show();
            w.fraStep1->hide();
            w.cmdBack->setEnabled(true);
            w.shpOutputData->setFillColor(kCurrent);
            w.shpExportTo->setFillColor(kOther);
            SetCaption(2);
        } else {
            w.fraStep3->show();
            w.fraStep2->hide();
            w.cmdNext->setEnabled(false);
            w.shpOutputData->setFillColor(kOther);
            w.shpLinksFiles->setFillColor(kCurrent);
            SetCaption(3);
        }
    });
}

void clsExport::GotoPreviouseStep()
{
    reportErrors(u"clsExport:GotoPreviouseStep"_s, [&] {
        frmExport& w = requireWindow();
        if (!w.fraStep3->isHidden()) {
            w.fraStep2->show();
            w.fraStep3->hide();
            w.cmdNext->setEnabled(true);
            w.shpOutputData->setFillColor(kCurrent);
            w.shpLinksFiles->setFillColor(kOther);
            SetCaption(2);
        } else {
            w.fraStep1->show();
            w.fraStep2->hide();
            w.cmdBack->setEnabled(false);
            w.shpOutputData->setFillColor(kOther);
            w.shpExportTo->setFillColor(kCurrent);
            SetCaption(1);
        }
    });
}

} // namespace vexa
