// The controls of the wizard and how they stand. Qt layouts place them, so that every
// text fits in any language and at any scale factor; the sizes of the original form, in
// twips (1/1440 inch) at the screen's logical resolution, are the least a control gets.
#include "wizard/frmExport.h"

#include "wizard/StepMarker.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace vexa {

namespace {

// The original form: the window's client area, the progress panel, the steps' place.
constexpr int kProgressWidth = 2295;
constexpr int kProgressHeight = 5000;
constexpr int kStepWidth = 5175;
constexpr int kStepHeight = 5040;

// At 96 dpi one pixel is 15 twips: a button is at least 81 by 25 pixels, a marker 9 pixels square.
constexpr int kButtonWidth = 1215;
constexpr int kButtonHeight = 375;
constexpr int kRowHeight = 315;
constexpr int kSmallButton = 375;
constexpr int kMarker = 135;

// The parent owns the new widget, so the raw pointers kept in the form need no delete.
template <class W> W* make(QWidget* parent, const QString& name)
{
    auto* widget = new W(parent);
    widget->setObjectName(name);
    return widget;
}

// Sets what the grids share: whole-row single selection, no editing in place, no row header. The
// type is a parameter because step 1 uses a QTableView and the other steps a QTableWidget.
template <class Grid = QTableWidget> Grid* makeGrid(QWidget* parent, const QString& name)
{
    auto* grid = make<Grid>(parent, name);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab goes on to the next control; the arrows move between the cells.
    grid->setTabKeyNavigation(false);
    grid->verticalHeader()->hide();
    grid->setWordWrap(false);
    // Paths and address lists differ at their ends: the middle goes.
    grid->setTextElideMode(Qt::ElideMiddle);
    return grid;
}

// The line is a frame without a border whose background is filled with the colour. Without
// auto-fill the palette colour would not be painted. The caller or a layout has to give it its
// thickness.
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

// Puts widgets side by side; a null entry becomes a stretch, so {chkNotification, nullptr,
// cmdMessage} pushes the button to the right edge. The layout has no parent yet, and the caller
// must add it to another layout, which then owns it.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets)
{
    auto* layout = new QHBoxLayout;
    for (QWidget* widget : widgets) {
        if (widget)
            layout->addWidget(widget);
        else
            layout->addStretch(1);
    }
    return layout;
}

// Keeps Line3 running from the first marker's square to the last one's, wherever the
// layout puts them.
class MarkerLine : public QObject {
public:
    // The panel owns this object, so it goes with the panel. The markers are watched as well,
    // because the layout can move them while the panel keeps its size.
    MarkerLine(QWidget* panel, QWidget* line, StepMarker* first, StepMarker* last)
        : QObject(panel)
        , m_line(line)
        , m_first(first)
        , m_last(last)
    {
        panel->installEventFilter(this);
        for (QWidget* marker : {static_cast<QWidget*>(first), static_cast<QWidget*>(last)})
            marker->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move
            || event->type() == QEvent::LayoutRequest) {
            // The square is given in the marker's own coordinates. Adding the marker's position
            // turns it into panel coordinates, in which Line3 is placed too.
            const QRect top = m_first->squareRect().translated(m_first->pos());
            const QRect bottom = m_last->squareRect().translated(m_last->pos());
            // A ninth of the square, but at least one pixel: a 9 pixel square gives a 1 pixel
            // line, an 18 pixel one 2.
            const int width = std::max(1, top.width() / 9);
            // QRect::bottom() is the last row inside the square. With squares on rows 0 to 8 and
            // from 100 on, the line starts at 9 and is 91 high, ending at row 99. The lower bound
            // of 0 covers the time before the layout has spread the markers.
            m_line->setGeometry(top.center().x() - width / 2, top.bottom() + 1, width,
                std::max(0, bottom.top() - top.bottom() - 1));
            // Kept beneath its siblings, so that the middle marker is drawn over the line.
            m_line->lower();
        }
        // The event is only observed and goes on to its receiver.
        return false;
    }

private:
    QWidget* m_line;
    StepMarker* m_first;
    StepMarker* m_last;
};

} // namespace

// Rounds to the nearest pixel: 375 twips are 25 pixels at 96 dpi and 38 (from 37.5) at 144. The
// build functions convert once, so m_dpi must have its value before they run.
int frmExport::twips(int value) const
{
    return qRound(value * m_dpi / 1440.0);
}

// The way back keeps the fraction; at 96 dpi, 10 pixels are 150 twips.
float frmExport::toTwips(int pixels) const
{
    return static_cast<float>(pixels * 1440.0 / m_dpi);
}

// Makes the progress panel, the three step frames and the button row. It has to run before the
// step builders, which use the frames as parents, and buildStep3 also needs the buttons for the
// tab order.
void frmExport::buildFrame()
{
    fraProgress = make<QGroupBox>(this, u"fraProgress"_s);
    fraProgress->setMinimumSize(twips(kProgressWidth), twips(kProgressHeight));
    auto* progress = new QVBoxLayout(fraProgress);
    progress->setContentsMargins(twips(240), twips(180), twips(120), twips(180));
    progress->setSpacing(0);

    lblStart = make<QLabel>(fraProgress, u"lblStart"_s);
    // Markers with their labels, joined by Line3 from the first marker to the last.
    struct Step {
        // References to the form's own pointers, so that the loop below can fill in the members as
        // it creates the widgets.
        StepMarker*& marker;
        QLabel*& label;
        QString markerName;
        QString labelName;
    };
    const Step steps[] = {
        {shpExportTo, lblExportTo, u"shpExportTo"_s, u"lblExportTo"_s},
        {shpOutputData, lblOutputData, u"shpOutputData"_s, u"lblOutputData"_s},
        {shpLinksFiles, lblLinksFiles, u"shpLinksFiles"_s, u"lblLinksFiles"_s},
    };
    // Line3 is left out of the layout on purpose, as MarkerLine sets its geometry.
    Line3 = makeLine(fraProgress, u"Line3"_s, QColor(128, 128, 128));
    lblFinish = make<QLabel>(fraProgress, u"lblFinish"_s);

    // The gaps between the rows keep the original's proportions as the panel grows.
    progress->addWidget(lblStart);
    // Stretch factors, not lengths: one before each step and one after the last. The loop uses the
    // first three and leaves gap at 3, which picks the final 840 below it.
    const int gaps[] = {840, 1080, 1080, 840};
    int gap = 0;
    for (const Step& s : steps) {
        progress->addStretch(gaps[gap++]);
        s.marker = make<StepMarker>(fraProgress, s.markerName);
        s.marker->setSquareSize(twips(kMarker));
        s.label = make<QLabel>(fraProgress, s.labelName);
        s.label->setAttribute(Qt::WA_TranslucentBackground);
        auto* line = new QHBoxLayout;
        line->setSpacing(twips(120));
        line->addSpacing(twips(120));
        line->addWidget(s.marker, 0, Qt::AlignTop);
        line->addWidget(s.label, 1);
        progress->addLayout(line);
    }
    progress->addStretch(gaps[gap]);
    progress->addWidget(lblFinish);
    // With the four gaps the factors add up to 4265, so about a tenth of the spare height falls
    // below lblFinish and about a fifth into the first gap.
    progress->addStretch(425);
    // Needs both end markers, so it comes after the loop that creates them. No pointer is kept,
    // because the panel is its parent.
    new MarkerLine(fraProgress, Line3, shpExportTo, shpLinksFiles);
    // White marks the current step and grey the others. This start state has to agree with the
    // visible frame and the disabled Back button below.
    shpExportTo->setFillColor(QColor(255, 255, 255));
    shpOutputData->setFillColor(QColor(128, 128, 128));
    shpLinksFiles->setFillColor(QColor(128, 128, 128));

    fraStep1 = make<QFrame>(this, u"fraStep1"_s);
    fraStep2 = make<QFrame>(this, u"fraStep2"_s);
    fraStep3 = make<QFrame>(this, u"fraStep3"_s);
    for (QFrame* frame : {fraStep1, fraStep2, fraStep3}) {
        frame->setFrameShape(QFrame::NoFrame);
        frame->setMinimumSize(twips(kStepWidth), twips(kStepHeight));
        // The steps share one place as large as the largest of them.
        QSizePolicy policy = frame->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        frame->setSizePolicy(policy);
    }
    // Hidden frames still count in the layout through the retained size, so the fixed-size window
    // does not jump when the step changes.
    fraStep2->hide();
    fraStep3->hide();

    cmdHelp = make<QToolButton>(this, u"cmdHelp"_s);
    cmdHelp->setIcon(QIcon(u":/icons/HELP.svg"_s));
    cmdHelp->setIconSize(QSize(twips(255), twips(255)));

    cmdCancel = make<QPushButton>(this, u"cmdCancel"_s);
    cmdBack = make<QPushButton>(this, u"cmdBack"_s);
    cmdBack->setEnabled(false);
    cmdNext = make<QPushButton>(this, u"cmdNext"_s);
    cmdFinish = make<QPushButton>(this, u"cmdFinish"_s);
    for (QPushButton* b : {cmdCancel, cmdBack, cmdNext, cmdFinish})
        b->setAutoDefault(false);

    auto* window = new QGridLayout(this);
    window->setContentsMargins(twips(120), twips(120), twips(90), twips(120));
    window->setHorizontalSpacing(twips(15));
    window->setVerticalSpacing(twips(120));
    window->addWidget(fraProgress, 0, 0);
    // The frames lie on top of each other in one cell, so only one of them may be visible at a
    // time.
    for (QFrame* frame : {fraStep1, fraStep2, fraStep3})
        window->addWidget(frame, 0, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addWidget(cmdHelp);
    buttons->addStretch(1);
    buttons->addWidget(cmdCancel);
    buttons->addSpacing(twips(120));
    // Back and Next stand together, as one pair.
    buttons->addWidget(cmdBack);
    buttons->addWidget(cmdNext);
    buttons->addSpacing(twips(120));
    buttons->addWidget(cmdFinish);
    // The button row spans both columns, under the panel and the steps.
    window->addLayout(buttons, 1, 0, 1, 2);
    // Not resizable, as the original: the window is as large as its texts need.
    window->setSizeConstraint(QLayout::SetFixedSize);
}

// Fills fraStep1 with the setup list, the recipient group and the grid. Widgets are created in the
// order Tab should visit them, since Qt's default tab order follows creation; moving a line here
// changes the keyboard path even when the layout stays the same.
void frmExport::buildStep1()
{
    QWidget* f = fraStep1;
    lblSetup = make<QLabel>(f, u"lblSetup"_s);
    cboSetup = make<QComboBox>(f, u"cboSetup"_s);
    cboSetup->setEditable(false);
    lblSetup->setBuddy(cboSetup);

    fraRecipient = make<QGroupBox>(f, u"fraRecipient"_s);
    QWidget* r = fraRecipient;

    lblMethod = make<QLabel>(r, u"lblMethod"_s);
    // The minimum widths here and below line up the columns; a longer translated text can still
    // widen them.
    lblMethod->setMinimumWidth(twips(1320));
    for (int i = 0; i < 3; ++i) {
        optMethod[static_cast<size_t>(i)] = make<QRadioButton>(r, u"optMethod(%1)"_s.arg(i));
        optMethod[static_cast<size_t>(i)]->setMinimumWidth(twips(1150));
    }
    lblMethod->setBuddy(optMethod[0]);

    lblTo = make<QLabel>(r, u"lblTo"_s);
    lblTo->setMinimumWidth(twips(900));
    cboTo = make<QComboBox>(r, u"cboTo"_s);
    // Shares one row with cboTo. It starts hidden and, unlike the step frames, takes no room then,
    // so the visible list fills the row.
    cboToTRELNET = make<QComboBox>(r, u"cboToTRELNET"_s);
    cboToTRELNET->hide();
    for (QComboBox* list : {cboTo, cboToTRELNET}) {
        list->setIconSize(QSize(twips(240), twips(240)));
        list->setMinimumWidth(twips(3495));
        list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Keeps the list's width independent of its entries. Otherwise a long recipient name would
        // widen the whole window, which follows its contents.
        list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    }
    lblTo->setBuddy(cboTo);
    cmdRecipients = make<QPushButton>(r, u"cmdRecipients"_s);
    // Set before fitButtonSizes, which measures this text.
    cmdRecipients->setText(u"..."_s);

    lblLocation = make<QLabel>(r, u"lblLocation"_s);
    txtLocation = make<QLineEdit>(r, u"txtLocation"_s);
    lblLocation->setBuddy(txtLocation);
    cmdLocation = make<QPushButton>(r, u"cmdLocation"_s);

    chkNotification = make<QCheckBox>(r, u"chkNotification"_s);
    cmdMessage = make<QPushButton>(r, u"cmdMessage"_s);
    cmdMessage->setEnabled(false);

    auto* group = new QVBoxLayout(fraRecipient);
    group->setContentsMargins(twips(120), twips(90), twips(165), twips(90));
    group->setSpacing(twips(90));
    // The trailing null keeps the three methods together at the left.
    QHBoxLayout* methods = row({lblMethod, optMethod[0], optMethod[1], optMethod[2], nullptr});
    methods->setSpacing(twips(50));
    group->addLayout(methods);
    QHBoxLayout* to = row({lblTo, cboTo, cboToTRELNET, cmdRecipients});
    to->setSpacing(twips(60));
    group->addLayout(to);
    group->addSpacing(twips(60));
    group->addWidget(lblLocation);
    QHBoxLayout* location = row({txtLocation, cmdLocation});
    location->setSpacing(twips(60));
    group->addLayout(location);
    group->addSpacing(twips(60));
    group->addLayout(row({chkNotification, nullptr, cmdMessage}));

    cmdAdd = make<QPushButton>(f, u"cmdAdd"_s);
    cmdRemove = make<QPushButton>(f, u"cmdRemove"_s);

    lblList = make<QLabel>(f, u"lblList"_s);
    FlexRecipients = makeGrid<QTableView>(f, u"FlexRecipients"_s);
    FlexRecipients->setIconSize(QSize(twips(240), twips(240)));
    FlexRecipients->setMouseTracking(true);
    // The height is what the step leaves after the other controls: 5040 - 3465 - 30 = 1545 twips,
    // or 103 pixels at 96 dpi. As the size policy below ignores the grid's own wish, this minimum
    // is what keeps it from collapsing.
    FlexRecipients->setMinimumSize(twips(5055), twips(kStepHeight - 3465 - 30));
    // The grid takes the height the other controls leave, not a height of its own.
    FlexRecipients->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    lblList->setBuddy(FlexRecipients);
    // Made after the grid, so it is last in the step's tab order.
    cmdHistory = make<QPushButton>(f, u"cmdHistory"_s);

    for (QPushButton* b : {cmdRecipients, cmdLocation, cmdMessage, cmdAdd, cmdRemove, cmdHistory})
        b->setAutoDefault(false);
    // Fixed in width, but free to grow in height with the list or text field beside them.
    for (QPushButton* b : {cmdRecipients, cmdLocation})
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    auto* step = new QVBoxLayout(fraStep1);
    step->setContentsMargins(0, 0, 0, twips(30));
    step->setSpacing(twips(90));
    QHBoxLayout* setup = row({lblSetup, cboSetup});
    setup->setSpacing(twips(60));
    // Item 1 is cboSetup, which takes the spare width while the label keeps its own.
    setup->setStretch(1, 1);
    step->addLayout(setup);
    step->addWidget(fraRecipient);
    QHBoxLayout* addRemove = row({cmdHistory, nullptr, cmdAdd, cmdRemove});
    addRemove->setSpacing(twips(60));
    step->addLayout(addRemove);
    step->addWidget(lblList);
    // The only item with a stretch, so extra height goes to the grid.
    step->addWidget(FlexRecipients, 1);
}

// Fills fraStep2 from top to bottom: package name, formats, attachments, separator. It appends to
// chkFormat, so a second run would add the boxes twice.
void frmExport::buildStep2()
{
    QWidget* f = fraStep2;
    lblPackageName = make<QLabel>(f, u"lblPackageName"_s);
    txtPackageName = make<QLineEdit>(f, u"txtPackageName"_s);
    lblPackageName->setBuddy(txtPackageName);

    lblFormats = make<QLabel>(f, u"lblFormats"_s);
    auto* formats = new QVBoxLayout;
    formats->setContentsMargins(twips(120), 0, 0, 0);
    formats->setSpacing(twips(75));
    // The boxes are appended in order, so the position in chkFormat equals the number in the
    // object name: chkFormat(2) is the third box.
    for (int i = 0; i < 5; ++i) {
        auto* box = make<QCheckBox>(f, u"chkFormat(%1)"_s.arg(i));
        formats->addWidget(box);
        chkFormat.append(box);
    }

    lblAttach = make<QLabel>(f, u"lblAttach"_s);
    FlexAttach = makeGrid(f, u"FlexAttach"_s);
    FlexAttach->setMinimumSize(twips(3705), twips(855));
    // The same value as the minimum height, which fixes the grid at 57 pixels at 96 dpi; more
    // attachments scroll.
    FlexAttach->setMaximumHeight(twips(855));
    FlexAttach->horizontalHeader()->hide();
    FlexAttach->horizontalHeader()->setStretchLastSection(true);
    FlexAttach->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FlexAttach->setIconSize(QSize(twips(240), twips(240)));
    FlexAttach->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    FlexAttach->setMouseTracking(true);
    lblAttach->setBuddy(FlexAttach);
    cmdAddAttach = make<QPushButton>(f, u"cmdAddAttach"_s);
    cmdRemoveAttach = make<QPushButton>(f, u"cmdRemoveAttach"_s);
    for (QPushButton* b : {cmdAddAttach, cmdRemoveAttach})
        b->setAutoDefault(false);

    // An etched separator: a grey line with a white one beneath it.
    Line1 = makeLine(f, u"Line1"_s, QColor(128, 128, 128));
    // twips(30) is 2 pixels at 96 dpi; the bound keeps the line visible should the rounding give
    // 0.
    Line1->setFixedHeight(std::max(1, twips(30)));
    Line2 = makeLine(f, u"Line2"_s, QColor(255, 255, 255));
    Line2->setFixedHeight(1);

    auto* step = new QVBoxLayout(fraStep2);
    step->setContentsMargins(twips(60), twips(60), twips(60), 0);
    step->setSpacing(twips(30));
    step->addWidget(lblPackageName);
    step->addWidget(txtPackageName);
    step->addSpacing(twips(150));
    step->addWidget(lblFormats);
    step->addLayout(formats);
    step->addSpacing(twips(150));
    // Takes up spare height here, so the formats stay at the top and the attachments sit near the
    // bottom.
    step->addStretch(1);
    step->addWidget(lblAttach);
    auto* attachments = new QHBoxLayout;
    attachments->setSpacing(twips(135));
    attachments->addWidget(FlexAttach, 1);
    auto* attachButtons = new QVBoxLayout;
    attachButtons->setSpacing(twips(60));
    attachButtons->addWidget(cmdAddAttach);
    attachButtons->addWidget(cmdRemoveAttach);
    attachButtons->addStretch(1);
    attachments->addLayout(attachButtons);
    step->addLayout(attachments);
    step->addSpacing(twips(300));
    // A layout of its own without spacing, because the step's spacing of 30 twips would part the
    // two lines.
    auto* separator = new QVBoxLayout;
    separator->setSpacing(0);
    separator->addWidget(Line1);
    separator->addWidget(Line2);
    step->addLayout(separator);
    step->addSpacing(twips(540));
}

// Fills fraStep3 and then ties up the tab order. It has to come after buildFrame, whose button row
// was created before the steps' controls and would otherwise be reached ahead of them.
void frmExport::buildStep3()
{
    QWidget* f = fraStep3;
    fraFileTypes = make<QGroupBox>(f, u"fraFileTypes"_s);
    // With the step's bottom margin of 40 twips this makes 5040, the height of the step frame.
    fraFileTypes->setMinimumSize(twips(3375), twips(5000));
    FlexFileTypes = makeGrid(fraFileTypes, u"FlexFileTypes"_s);
    FlexFileTypes->horizontalHeader()->hide();
    FlexFileTypes->horizontalHeader()->setStretchLastSection(true);
    // A list of check boxes, not a spreadsheet: no grid lines, rows as high as a box.
    FlexFileTypes->setShowGrid(false);
    FlexFileTypes->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    auto* group = new QVBoxLayout(fraFileTypes);
    group->setContentsMargins(twips(120), twips(60), twips(120), twips(120));
    group->addWidget(FlexFileTypes);

    cmdAdvanced = make<QPushButton>(f, u"cmdAdvanced"_s);
    cmdAdvanced->setAutoDefault(false);
    // The button row after the last step's controls.
    setTabOrder(cmdAdvanced, cmdHelp);
    // Each call puts its second widget right behind its first, so the chain is built from front to
    // back.
    setTabOrder(cmdHelp, cmdCancel);
    setTabOrder(cmdCancel, cmdBack);
    setTabOrder(cmdBack, cmdNext);
    setTabOrder(cmdNext, cmdFinish);

    auto* step = new QHBoxLayout(fraStep3);
    step->setContentsMargins(0, 0, 0, twips(40));
    step->addWidget(fraFileTypes);
    step->addStretch(1);
    auto* side = new QVBoxLayout;
    // The stretch above the button moves it to the lower right corner of the step.
    side->addStretch(1);
    side->addWidget(cmdAdvanced);
    step->addLayout(side);
}

// Measures the texts as they are now, so it must run again after a caption changes. It sets
// minimum sizes for the caption buttons and fixed widths only for the small ones.
void frmExport::fitButtonSizes()
{
    // The original buttons' size, or more where a text needs it; the buttons of one row
    // are as wide as each other.
    const auto fit = [this](std::initializer_list<QPushButton*> buttons) {
        int width = twips(kButtonWidth);
        for (QPushButton* b : buttons) {
            b->setMinimumWidth(0);
            // The widest button decides: with a floor of 81 pixels and hints of 70, 75, 110 and
            // 80, the four buttons become 110 wide.
            width = std::max(width, b->sizeHint().width());
        }
        for (QPushButton* b : buttons) {
            b->setMinimumWidth(width);
            b->setMinimumHeight(twips(kButtonHeight));
        }
    };
    fit({cmdCancel, cmdBack, cmdNext, cmdFinish});
    // Fitted apart from the bottom row, so that a long caption in one group does not widen the
    // other.
    fit({cmdAdd, cmdRemove});
    fit({cmdHistory});
    fit({cmdMessage});
    fit({cmdAddAttach, cmdRemoveAttach});
    fit({cmdAdvanced});
    // The "..." buttons stay small: as wide as their text with the style's margins.
    for (QPushButton* b : {cmdRecipients, cmdLocation}) {
        const int margin = 2 * style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b)
            + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
        // With a text of 9 pixels and margins of 12 the sum is 21, so at 96 dpi the minimum of 25
        // wins. A larger font makes the text decide.
        b->setFixedWidth(
            std::max(twips(kSmallButton), b->fontMetrics().horizontalAdvance(b->text()) + margin));
        b->setMinimumHeight(twips(kRowHeight));
    }
    const QSize help = cmdHelp->sizeHint();
    // The largest of the three, used for both directions, keeps the button square and leaves room
    // for its icon.
    const int side = std::max({twips(kSmallButton), help.width(), help.height()});
    cmdHelp->setFixedSize(side, side);
}

} // namespace vexa
