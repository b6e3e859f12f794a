// The controls of the wizard and where they stand. Positions and sizes are in twips
// (1/1440 inch) and become pixels at the screen's logical resolution.
#include "wizard/frmExport.h"

#include "wizard/StepMarker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

// Client area of the window.
constexpr int kWindowWidth = 7695;
constexpr int kWindowHeight = 5775;

// The three step frames share one place.
constexpr int kStepLeft = 2430;
constexpr int kStepTop = 120;
constexpr int kStepWidth = 5175;
constexpr int kStepHeight = 5040;

constexpr int kButtonTop = 5280;
constexpr int kButtonWidth = 1215;
constexpr int kButtonHeight = 375;

constexpr int kRowHeight = 315;
constexpr int kLabelHeight = 255;
constexpr int kSmallButton = 375;

template <class W> W* make(QWidget* parent, const QString& name)
{
    auto* widget = new W(parent);
    widget->setObjectName(name);
    return widget;
}

QTableWidget* makeGrid(QWidget* parent, const QString& name)
{
    auto* grid = make<QTableWidget>(parent, name);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->hide();
    grid->setWordWrap(false);
    return grid;
}

QFrame* makeLine(QWidget* parent, const QString& name, const QColor& color)
{
    auto* line = make<QFrame>(parent, name);
    line->setFrameShape(QFrame::NoFrame);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    return line;
}

} // namespace

int frmExport::twips(int value) const
{
    return qRound(value * m_dpi / 1440.0);
}

float frmExport::toTwips(int pixels) const
{
    return static_cast<float>(pixels * 1440.0 / m_dpi);
}

void frmExport::place(QWidget* widget, int left, int top, int width, int height) const
{
    widget->setGeometry(twips(left), twips(top), twips(width), twips(height));
}

void frmExport::buildFrame()
{
    setFixedSize(twips(kWindowWidth), twips(kWindowHeight));

    fraProgress = make<QGroupBox>(this, u"fraProgress"_s);
    place(fraProgress, 120, 120, 2295, 5000);

    lblStart = make<QLabel>(fraProgress, u"lblStart"_s);
    place(lblStart, 240, 480, 1935, kLabelHeight);

    // Markers with their labels, joined by Line3 from the first marker to the last.
    struct Step {
        StepMarker*& marker;
        QLabel*& label;
        QString markerName;
        QString labelName;
        int top;
    };
    const Step steps[] = {
        {shpExportTo, lblExportTo, u"shpExportTo"_s, u"lblExportTo"_s, 1320},
        {shpOutputData, lblOutputData, u"shpOutputData"_s, u"lblOutputData"_s, 2400},
        {shpLinksFiles, lblLinksFiles, u"shpLinksFiles"_s, u"lblLinksFiles"_s, 3480},
    };
    Line3 = makeLine(fraProgress, u"Line3"_s, QColor(128, 128, 128));
    place(Line3, 420, 1320 + 135, 15, 3480 - 1320 - 135);
    for (const Step& s : steps) {
        s.marker = make<StepMarker>(fraProgress, s.markerName);
        place(s.marker, 360, s.top, 135, 135);
        s.label = make<QLabel>(fraProgress, s.labelName);
        s.label->setAttribute(Qt::WA_TranslucentBackground);
        s.label->setWordWrap(true);
        place(s.label, 600, s.top - 180, 1600, 495);
    }
    shpExportTo->setFillColor(QColor(255, 255, 255));
    shpOutputData->setFillColor(QColor(128, 128, 128));
    shpLinksFiles->setFillColor(QColor(128, 128, 128));

    lblFinish = make<QLabel>(fraProgress, u"lblFinish"_s);
    place(lblFinish, 240, 4320, 1935, kLabelHeight);

    fraStep1 = make<QFrame>(this, u"fraStep1"_s);
    fraStep2 = make<QFrame>(this, u"fraStep2"_s);
    fraStep3 = make<QFrame>(this, u"fraStep3"_s);
    for (QFrame* frame : {fraStep1, fraStep2, fraStep3}) {
        frame->setFrameShape(QFrame::NoFrame);
        place(frame, kStepLeft, kStepTop, kStepWidth, kStepHeight);
    }
    fraStep2->hide();
    fraStep3->hide();

    cmdHelp = make<QToolButton>(this, u"cmdHelp"_s);
    cmdHelp->setIcon(QIcon(u":/icons/HELP.svg"_s));
    cmdHelp->setIconSize(QSize(twips(255), twips(255)));
    place(cmdHelp, 120, kButtonTop, kSmallButton, kSmallButton);

    const int finishLeft = kWindowWidth - 120 - kButtonWidth;
    const int nextLeft = finishLeft - 120 - kButtonWidth;
    const int backLeft = nextLeft - kButtonWidth;
    const int cancelLeft = backLeft - 120 - kButtonWidth;
    cmdCancel = make<QPushButton>(this, u"cmdCancel"_s);
    place(cmdCancel, cancelLeft, kButtonTop, kButtonWidth, kButtonHeight);
    cmdBack = make<QPushButton>(this, u"cmdBack"_s);
    place(cmdBack, backLeft, kButtonTop, kButtonWidth, kButtonHeight);
    cmdBack->setEnabled(false);
    cmdNext = make<QPushButton>(this, u"cmdNext"_s);
    place(cmdNext, nextLeft, kButtonTop, kButtonWidth, kButtonHeight);
    cmdFinish = make<QPushButton>(this, u"cmdFinish"_s);
    place(cmdFinish, finishLeft, kButtonTop, kButtonWidth, kButtonHeight);
    for (QPushButton* b : {cmdCancel, cmdBack, cmdNext, cmdFinish})
        b->setAutoDefault(false);

    setTabOrder(cmdCancel, cmdBack);
    setTabOrder(cmdBack, cmdNext);
    setTabOrder(cmdNext, cmdFinish);
}

void frmExport::buildStep1()
{
    QWidget* f = fraStep1;
    lblSetup = make<QLabel>(f, u"lblSetup"_s);
    // Room for "Export setup:" in the resource font; the list takes the rest of the row.
    place(lblSetup, 60, 30, 1260, kLabelHeight);
    cboSetup = make<QComboBox>(f, u"cboSetup"_s);
    cboSetup->setEditable(false);
    place(cboSetup, 1380, 0, 3735, kRowHeight);
    lblSetup->setBuddy(cboSetup);

    fraRecipient = make<QGroupBox>(f, u"fraRecipient"_s);
    place(fraRecipient, 0, 420, kStepWidth, 2280);
    QWidget* r = fraRecipient;

    lblMethod = make<QLabel>(r, u"lblMethod"_s);
    place(lblMethod, 120, 330, 1320, kLabelHeight);
    for (int i = 0; i < 3; ++i) {
        optMethod[static_cast<size_t>(i)] = make<QRadioButton>(r, u"optMethod(%1)"_s.arg(i));
        place(optMethod[static_cast<size_t>(i)], 1500 + i * 1200, 300, 1150, 285);
    }

    lblTo = make<QLabel>(r, u"lblTo"_s);
    place(lblTo, 120, 750, 900, kLabelHeight);
    cboTo = make<QComboBox>(r, u"cboTo"_s);
    place(cboTo, 1080, 705, 3495, kRowHeight);
    cboToTRELNET = make<QComboBox>(r, u"cboToTRELNET"_s);
    place(cboToTRELNET, 1080, 705, 3495, kRowHeight);
    cboToTRELNET->hide();
    for (QComboBox* list : {cboTo, cboToTRELNET})
        list->setIconSize(QSize(twips(240), twips(240)));
    lblTo->setBuddy(cboTo);
    cmdRecipients = make<QPushButton>(r, u"cmdRecipients"_s);
    cmdRecipients->setText(u"..."_s);
    place(cmdRecipients, 4635, 705, kSmallButton, kRowHeight);

    lblLocation = make<QLabel>(r, u"lblLocation"_s);
    place(lblLocation, 120, 1125, 4890, kLabelHeight);
    txtLocation = make<QLineEdit>(r, u"txtLocation"_s);
    place(txtLocation, 120, 1395, 4455, kRowHeight);
    lblLocation->setBuddy(txtLocation);
    cmdLocation = make<QPushButton>(r, u"cmdLocation"_s);
    place(cmdLocation, 4635, 1395, kSmallButton, kRowHeight);

    chkNotification = make<QCheckBox>(r, u"chkNotification"_s);
    place(chkNotification, 120, 1860, 3400, 285);
    cmdMessage = make<QPushButton>(r, u"cmdMessage"_s);
    place(cmdMessage, 5175 - 165 - kButtonWidth, 1815, kButtonWidth, 345);
    cmdMessage->setEnabled(false);

    cmdAdd = make<QPushButton>(f, u"cmdAdd"_s);
    place(cmdAdd, kStepWidth - 2 * kButtonWidth - 60, 2790, kButtonWidth, 345);
    cmdRemove = make<QPushButton>(f, u"cmdRemove"_s);
    place(cmdRemove, kStepWidth - kButtonWidth, 2790, kButtonWidth, 345);

    lblList = make<QLabel>(f, u"lblList"_s);
    place(lblList, 60, 3195, 3000, kLabelHeight);
    FlexRecipients = makeGrid(f, u"FlexRecipients"_s);
    // Down to the frame's foot, so several recipients show at once.
    place(FlexRecipients, 60, 3465, 5055, kStepHeight - 3465 - 30);
    FlexRecipients->setIconSize(QSize(twips(240), twips(240)));
    FlexRecipients->setMouseTracking(true);
    lblList->setBuddy(FlexRecipients);

    for (QPushButton* b : {cmdRecipients, cmdLocation, cmdMessage, cmdAdd, cmdRemove})
        b->setAutoDefault(false);
}

void frmExport::buildStep2()
{
    QWidget* f = fraStep2;
    lblPackageName = make<QLabel>(f, u"lblPackageName"_s);
    place(lblPackageName, 60, 60, 5055, kLabelHeight);
    txtPackageName = make<QLineEdit>(f, u"txtPackageName"_s);
    place(txtPackageName, 60, 330, 5055, kRowHeight);
    lblPackageName->setBuddy(txtPackageName);

    lblFormats = make<QLabel>(f, u"lblFormats"_s);
    place(lblFormats, 60, 780, 5055, kLabelHeight);
    for (int i = 0; i < 5; ++i) {
        auto* box = make<QCheckBox>(f, u"chkFormat(%1)"_s.arg(i));
        place(box, 180, 1080 + 360 * i, 4000, 285);
        chkFormat.append(box);
    }

    lblAttach = make<QLabel>(f, u"lblAttach"_s);
    place(lblAttach, 60, 2940, 3705, kLabelHeight);
    FlexAttach = makeGrid(f, u"FlexAttach"_s);
    place(FlexAttach, 60, 3210, 3705, 855);
    FlexAttach->horizontalHeader()->hide();
    FlexAttach->setIconSize(QSize(twips(240), twips(240)));
    FlexAttach->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    FlexAttach->setMouseTracking(true);
    lblAttach->setBuddy(FlexAttach);
    cmdAddAttach = make<QPushButton>(f, u"cmdAddAttach"_s);
    place(cmdAddAttach, 3900, 3210, kButtonWidth, 345);
    cmdRemoveAttach = make<QPushButton>(f, u"cmdRemoveAttach"_s);
    place(cmdRemoveAttach, 3900, 3615, kButtonWidth, 345);
    for (QPushButton* b : {cmdAddAttach, cmdRemoveAttach})
        b->setAutoDefault(false);

    // An etched separator: a grey line with a white one beneath it.
    Line1 = makeLine(f, u"Line1"_s, QColor(128, 128, 128));
    place(Line1, 60, 4440, 5055, 30);
    Line2 = makeLine(f, u"Line2"_s, QColor(255, 255, 255));
    Line2->setGeometry(Line1->x(), Line1->y() + Line1->height(), Line1->width(), 1);
}

void frmExport::buildStep3()
{
    QWidget* f = fraStep3;
    fraFileTypes = make<QGroupBox>(f, u"fraFileTypes"_s);
    place(fraFileTypes, 0, 0, 3375, 5000);
    FlexFileTypes = makeGrid(fraFileTypes, u"FlexFileTypes"_s);
    place(FlexFileTypes, 120, 300, 3135, 4575);
    FlexFileTypes->horizontalHeader()->hide();
    FlexFileTypes->horizontalHeader()->setStretchLastSection(true);

    cmdAdvanced = make<QPushButton>(f, u"cmdAdvanced"_s);
    place(cmdAdvanced, kStepWidth - kButtonWidth, 5000 - 345, kButtonWidth, 345);
    cmdAdvanced->setAutoDefault(false);
}

} // namespace vexa
