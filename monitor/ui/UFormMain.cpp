/*
 * Builds the fixed-size main window and mirrors a device session onto it. Toolbar buttons, the
 * combo boxes and the timers call into the session, and the session reports back through the On...
 * observer methods and through Arm and Disarm for its poll timers. The constructor creates the
 * session, registers the window with it and runs FormCreate. The first non-spontaneous show
 * restores the position and runs FormShow. A close waits while the session is busy by retrying
 * every 50 ms, then shuts the session down and saves the position once; the destructor removes the
 * child windows before unhooking from the session.
 */
#include "monitor/ui/UFormMain.h"

#include "monitor/ui/Colours.h"
#include "monitor/ui/FormPlacement.h"
#include "monitor/ui/UiFont.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QStyle>

// Each constructor sets this pointer, and a destructor clears it only if it still points to its
// own window.
TFormMain* FormMain = nullptr;

namespace {

// The fixed client size. The status bar's top is derived from it: 396 - 20 = 376.
constexpr int kClientWidth = 492;
constexpr int kClientHeight = 396;

// Draws the connection icon: a circle 14 pixels across in `fill`, with a black outline, inset one
// pixel in a transparent 16x16 pixmap, and a short white stroke from (8,4) down to (8,8).
QIcon StateIcon(const QColor& fill)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(fill);
    p.drawEllipse(1, 1, 14, 14);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(8, 4, 8, 8);
    return QIcon(pm);
}

} // namespace

// Indicator square with a fixed size of 15x15, coloured by its tone.
TShape::TShape(QWidget* parent) : QWidget(parent) { setFixedSize(15, 15); }

void TShape::SetTone(km7::Tone t)
{
    // An unchanged tone schedules no repaint, so each poll repaints only the indicators that
    // changed.
    if (t == tone_)
        return;
    tone_ = t;
    update();
}

void TShape::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(ToQColor(tone_));
    // The half-pixel offset puts the one-pixel pen on pixel centres, so the 14x14 rounded square
    // fits inside the 15x15 widget.
    p.drawRoundedRect(QRectF(0.5, 0.5, 14, 14), 4, 4);
}

namespace {

// Copies the paths and port fields into the session's environment; the message boxes are not
// passed on.
km7::DeviceSession::Environment SessionEnvironment(const TFormMain::Environment& env)
{
    km7::DeviceSession::Environment e;
    e.settingsPath = env.settingsPath;
    e.libraryPath = env.libraryPath;
    e.port = env.port;
    e.ports = env.ports;
    e.logDirectory = env.logDirectory;
    return e;
}

} // namespace

// SessionEnvironment reads env_, the member, because the parameter `env` has already been moved
// from.
TFormMain::TFormMain(Environment env, QWidget* parent)
    : QWidget(parent), env_(std::move(env)),
      session_(std::make_unique<km7::DeviceSession>(SessionEnvironment(env_), windowThread_))
{
    FormMain = this;
    // After this line env_.messageBoxes is never null: without boxes from the caller, the window's
    // own real boxes serve.
    if (!env_.messageBoxes)
        env_.messageBoxes = &defaultBoxes_;
    // The window is both the session's observer and the host of its poll timers, through Arm and
    // Disarm.
    session_->AddObserver(this);
    session_->SetPollTimers(this);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(UiFont());
    // Both icons must exist before BuildWindow, which puts the disconnected icon on the State
    // button.
    iconDisconnected_ = StateIcon(QColor(160, 0, 0));
    iconConnected_ = StateIcon(QColor(0, 170, 0));
    BuildWindow();
    BuildDisplay();
    // An application-wide filter, so eventFilter sees the tooltip events of every widget.
    qApp->installEventFilter(this);
    // Runs last, because FormCreate fills the port combo box that BuildWindow creates.
    FormCreate();
}

TFormMain::~TFormMain()
{
    qApp->removeEventFilter(this);
    // The setup and update windows are children that observe the session:
    // they go before it does.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isWindow())
            delete w;
    // Destroyed without a close (tests, abnormal end): the session frees the
    // port and the library after any running transaction.
    session_->RemoveObserver(this);
    // Unhooks this window as the poll timer host before its timers are destroyed with it.
    session_->SetPollTimers(nullptr);
    // A newer main window may have taken the global pointer already; in that case it is left
    // alone.
    if (FormMain == this)
        FormMain = nullptr;
}

// Tooltips set here are shown only while the Info button is checked; eventFilter enforces this.
void TFormMain::Hint(QWidget* w, const char* hint) { w->setToolTip(QString::fromUtf8(hint)); }

// Widgets of the setup and update windows have their own window(), so their tooltips pass through
// this filter unchanged.
bool TFormMain::eventFilter(QObject* o, QEvent* e)
{
    // Hints show only while the Info button is down.
    if (e->type() == QEvent::ToolTip && !RzToolButtonHelp->isChecked() && o->isWidgetType() &&
        static_cast<QWidget*>(o)->window() == this)
        return true;
    return QWidget::eventFilter(o, e);
}

// Builds the 29-pixel toolbar across the top, the status bar along the bottom, and the timers, and
// connects every one of them to its handler.
void TFormMain::BuildWindow()
{
    ToolBar = new QToolBar(this);
    ToolBar->setGeometry(0, 0, kClientWidth, 29);
    ToolBar->setIconSize(QSize(16, 16));
    ToolBar->setContentsMargins(0, 0, 0, 0);
    ToolBar->setMovable(false);
    // Each button gets an object name, so it can be looked up by name, and a tooltip; the toggle
    // buttons are made checkable.
    auto button = [this](const char* name, const char* hint, QStyle::StandardPixmap icon, bool toggle) {
        auto* b = new QToolButton(ToolBar);
        b->setObjectName(name);
        b->setCheckable(toggle);
        b->setIcon(style()->standardIcon(icon));
        b->setAutoRaise(true);
        Hint(b, hint);
        ToolBar->addWidget(b);
        return b;
    };
    RzToolButtonState = button("RzToolButtonState", "Check state Mux", QStyle::SP_DriveNetIcon, true);
    // Replaces the standard icon with the drawn one; OnConnectionChanged switches between the
    // connected and disconnected icons.
    RzToolButtonState->setIcon(iconDisconnected_);
    RzToolButtonRemote = button("RzToolButtonRemote", "Remote Mux", QStyle::SP_ComputerIcon, true);
    RzToolButtonSetup = button("RzToolButtonSetup", "Setup Mux", QStyle::SP_FileDialogDetailedView, false);
    RzToolButtonReset = button("RzToolButtonReset", "Reset Mux", QStyle::SP_BrowserReload, false);
    RzToolButtonUpdate = button("RzToolButtonUpdate", "Update Firmware", QStyle::SP_ArrowUp, false);
    RzToolButtonHelp = button("RzToolButtonHelp", "Info", QStyle::SP_MessageBoxQuestion, true);
    RzToolButtonExit = button("RzToolButtonExit", "Exit", QStyle::SP_DialogCloseButton, false);
    // Setup and Reset stay disabled until OnConnectionChanged reports Connected.
    RzToolButtonSetup->setEnabled(false);
    RzToolButtonReset->setEnabled(false);

    StaticTextConnection = new QLabel(ToolBar);
    StaticTextConnection->setObjectName("StaticTextConnection");
    StaticTextConnection->setFixedWidth(230);
    StaticTextConnection->setAlignment(Qt::AlignCenter);
    StaticTextConnection->setStyleSheet("color: rgb(255,0,0);");
    ToolBar->addWidget(StaticTextConnection);
    RzComboBoxPort = new QComboBox(ToolBar);
    RzComboBoxPort->setObjectName("RzComboBoxPort");
    RzComboBoxPort->setFixedWidth(72);
    RzComboBoxPort->setEditable(false);
    Hint(RzComboBoxPort, "COM Port");
    ToolBar->addWidget(RzComboBoxPort);

    StatusBar = new QStatusBar(this);
    StatusBar->setGeometry(0, kClientHeight - 20, kClientWidth, 20);
    StatusBar->setSizeGripEnabled(false);
    RzStatusPaneMessage = new QLabel(StatusBar);
    RzStatusPaneMessage->setObjectName("RzStatusPaneMessage");
    RzStatusPaneMessage->setFixedWidth(337);
    RzProgressStatus = new QProgressBar(StatusBar);
    RzProgressStatus->setObjectName("RzProgressStatus");
    RzProgressStatus->setRange(0, 100);
    RzProgressStatus->setValue(0);
    RzProgressStatus->setTextVisible(false);
    StatusBar->addWidget(RzStatusPaneMessage);
    // The stretch factor of 1 gives the progress bar all the width that the 337-pixel message pane
    // leaves.
    StatusBar->addWidget(RzProgressStatus, 1);

    TimerStatistics = new QTimer(this);
    TimerLoopStatistics = new QTimer(this);
    // The next poll starts no earlier than its interval after the last one.
    TimerStatistics->setTimerType(Qt::PreciseTimer);
    TimerLoopStatistics->setTimerType(Qt::PreciseTimer);
    TimerRemoteControl = new QTimer(this);
    // Each 100 ms tick moves the progress bar up one step, so it fills in about 10 s, after 100
    // ticks.
    TimerRemoteControl->setInterval(100);

    connect(RzToolButtonState, &QToolButton::clicked, this, [this] { RzToolButtonStateClick(); });
    connect(RzToolButtonRemote, &QToolButton::clicked, this, [this] { RzToolButtonRemoteClick(); });
    connect(RzToolButtonSetup, &QToolButton::clicked, this, [this] { RzToolButtonSetupClick(); });
    connect(RzToolButtonReset, &QToolButton::clicked, this, [this] { RzToolButtonResetClick(); });
    connect(RzToolButtonUpdate, &QToolButton::clicked, this, [this] { RzToolButtonUpdateClick(); });
    connect(RzToolButtonExit, &QToolButton::clicked, this, [this] { RzToolButtonExitClick(); });
    // activated is emitted only for the operator's choice, not for setCurrentIndex; FormCreate and
    // FormShow therefore call RzComboBoxPortChange themselves.
    connect(RzComboBoxPort, qOverload<int>(&QComboBox::activated), this, [this] { RzComboBoxPortChange(); });
    connect(TimerStatistics, &QTimer::timeout, this, [this] { TimerStatisticsTimer(); });
    connect(TimerLoopStatistics, &QTimer::timeout, this, [this] { TimerLoopStatisticsTimer(); });
    connect(TimerRemoteControl, &QTimer::timeout, this, [this] { TimerRemoteControlTimer(); });
}

// Lays out the State, Statistics, Tests, Channels, E1, Port 2 and VX-IP groups at fixed
// coordinates. All of them start hidden until a connection shows them.
void TFormMain::BuildDisplay()
{
    auto group = [this](const char* name, const char* caption, int x, int y, int w, int h) {
        auto* g = new QGroupBox(QString::fromUtf8(caption), this);
        g->setObjectName(name);
        g->setGeometry(x, y, w, h);
        // Hidden at creation; OnConnectionChanged, OnLineInterface and OnIdentified decide what is
        // shown.
        g->hide();
        return g;
    };
    // Every label is 16 pixels high and vertically centred.
    auto label = [](QWidget* parent, const QString& text, int x, int y, int w, Qt::Alignment a = Qt::AlignLeft) {
        auto* l = new QLabel(text, parent);
        l->setGeometry(x, y, w, 16);
        l->setAlignment(a | Qt::AlignVCenter);
        return l;
    };
    // State group: right-aligned captions before their texts.
    GroupBoxState = group("GroupBoxState", " State ", 8, 32, 169, 169);
    // `target` is the member that receives the value label created for the row.
    struct Row {
        QLabel** target;
        const char* name;
        const char* caption;
        const char* hint;
    };
    const Row stateRows[] = {
        {&StaticTextMux, "StaticTextMux", "Multiplexer :", "Multiplexer type"},
        {&StaticTextVersion, "StaticTextVersion", "Version :", "Multiplexer version software"},
        {&StaticTextState, "StaticTextState", "State :", "Multiplexer state"},
        {&StaticTextInterface, "StaticTextInterface", "Interface :", "Multiplexer active interface"},
        {&StaticTextCable, "StaticTextCable", "Cable :", "P2 type cable"},
        {&StaticTextModules, "StaticTextModules", "Modules :", "Modules type"},
        {&StaticTextBitRatePx, "StaticTextBitRatePx", "BitRate P2 :", "Port 2 bitrate"},
        {&StaticTextBitRateOccupied, "StaticTextBitRateOccupied", "Occupied :", "Port 2 occupied bitrate"},
        {&StaticTextBitRateFree, "StaticTextBitRateFree", "Free :", "Port 2 free bitrate"},
    };
    // Rows start 18 pixels below the group's top and are 16 apart, so the ninth row sits at 146
    // and ends at 162, inside the 169-pixel group.
    int y = 18;
    for (const Row& r : stateRows) {
        // Caption labels are not kept; only the value labels are stored.
        label(GroupBoxState, r.caption, 2, y, 70, Qt::AlignRight);
        *r.target = label(GroupBoxState, "", 76, y, 90);
        (*r.target)->setObjectName(r.name);
        Hint(*r.target, r.hint);
        y += 16;
    }
    GroupBoxStatistics = group("GroupBoxStatistics", " Statistics ", 8, 208, 169, 113);
    const Row statRows[] = {
        {&StaticTextFillTime, "StaticTextFillTime", "Full time :", "Full time statistic"},
        {&StaticTextCurrTime, "StaticTextCurrTime", "Curr. time :", "Current time statistic"},
        {&StaticTextPacketsRxOK, "StaticTextPacketsRxOK", "RxOK packets :", "RxOK packets statistic"},
        {&StaticTextPacketsRxErr, "StaticTextPacketsRxErr", "RxErr packets :", "RxErr packets statistic"},
    };
    // The four statistics rows end at 66 + 16 = 82, just above the Clear button at y 84.
    y = 18;
    for (const Row& r : statRows) {
        label(GroupBoxStatistics, r.caption, 2, y, 78, Qt::AlignRight);
        *r.target = label(GroupBoxStatistics, "", 84, y, 82);
        (*r.target)->setObjectName(r.name);
        Hint(*r.target, r.hint);
        y += 16;
    }
    RzBitBtnClearStatistics = new QPushButton("Clear", GroupBoxStatistics);
    RzBitBtnClearStatistics->setObjectName("RzBitBtnClearStatistics");
    RzBitBtnClearStatistics->setGeometry(92, 84, 70, 22);
    Hint(RzBitBtnClearStatistics, "Clear Statistics");
    connect(RzBitBtnClearStatistics, &QPushButton::clicked, this, [this] { RzBitBtnClearStatisticsClick(); });

    // Tests group, below the statistics.
    GroupBoxTests = group("GroupBoxTests", " Tests ", 8, 322, 169, 50);
    RzComboBoxTest = new QComboBox(GroupBoxTests);
    RzComboBoxTest->setObjectName("RzComboBoxTest");
    // RzBitBtnTestClick turns the index of the entry into a test type through LineTestTypeOfEntry.
    RzComboBoxTest->addItems({"DL", "LL"});
    RzComboBoxTest->setCurrentIndex(0);
    RzComboBoxTest->setGeometry(8, 18, 56, 24);
    Hint(RzComboBoxTest, "Test type");
    RzBitBtnTest = new QPushButton("Connect", GroupBoxTests);
    RzBitBtnTest->setObjectName("RzBitBtnTest");
    // The button's checked state after a click is the start or stop request that RzBitBtnTestClick
    // sends.
    RzBitBtnTest->setCheckable(true);
    RzBitBtnTest->setGeometry(72, 18, 88, 24);
    Hint(RzBitBtnTest, "Connect/Disconnect Test");
    connect(RzBitBtnTest, &QPushButton::clicked, this, [this] { RzBitBtnTestClick(); });

    // Channels.
    GroupBoxChannels = group("GroupBoxChannels", " Channels ", 184, 144, 297, 225);
    // A channel row has a right-aligned caption at x 8, the info text at 72, an optional transit
    // text at 200 and the priority at 256. Ethernet has no transit text and a 177-pixel info text
    // that reaches 249, up to the priority column.
    auto channelRow = [&](int y0, const QString& caption, const QString& hint, QLabel*& info,
                          QLabel** transit, QLabel*& pri, int infoWidth) {
        label(GroupBoxChannels, caption, 8, y0, 57, Qt::AlignRight);
        info = label(GroupBoxChannels, "", 72, y0, infoWidth);
        Hint(info, hint.toUtf8().constData());
        if (transit) {
            *transit = label(GroupBoxChannels, "", 200, y0, 56);
            Hint(*transit, hint.toUtf8().constData());
        }
        pri = label(GroupBoxChannels, "", 256, y0, 33);
        Hint(pri, hint.toUtf8().constData());
    };
    // Phone rows lie at y 24, 40, 56 and 72; data rows at 96 to 176; the Ethernet row at 200.
    for (int n = 0; n < 4; ++n) {
        channelRow(24 + 16 * n, QString("Phone #%1 :").arg(n + 1), QString("Phone Channel #%1 Info").arg(n + 1),
                   StaticTextPhone[n], &StaticTextPhoneTransit[n], StaticTextPhonePri[n], 128);
        StaticTextPhone[n]->setObjectName(QString("StaticTextPhone%1").arg(n + 1));
        StaticTextPhoneTransit[n]->setObjectName(QString("StaticTextPhoneTransit%1").arg(n + 1));
        StaticTextPhonePri[n]->setObjectName(QString("StaticTextPhonePri%1").arg(n + 1));
    }
    for (int n = 0; n < 6; ++n) {
        channelRow(96 + 16 * n, QString("Data #%1 :").arg(n + 1), QString("Data Channel #%1 Info").arg(n + 1),
                   StaticTextData[n], &StaticTextDataTransit[n], StaticTextDataPri[n], 128);
        StaticTextData[n]->setObjectName(QString("StaticTextData%1").arg(n + 1));
        StaticTextDataTransit[n]->setObjectName(QString("StaticTextDataTransit%1").arg(n + 1));
        StaticTextDataPri[n]->setObjectName(QString("StaticTextDataPri%1").arg(n + 1));
    }
    channelRow(200, "Ethernet :", "Ethernet Channel Info", StaticTextEthernet, nullptr, StaticTextEthernetPri, 177);
    StaticTextEthernet->setObjectName("StaticTextEthernet");
    StaticTextEthernetPri->setObjectName("StaticTextEthernetPri");

    // Indicators. A label runs beside its indicator, as high as it, up to
    // `right` (the next column's indicator, or the group's frame).
    auto shape = [&](QGroupBox* g, const char* name, int x, int yy, const char* text, QLabel** labelOut = nullptr,
                     int right = 0) {
        auto* s = new TShape(g);
        s->setObjectName(name);
        s->move(x, yy);
        // A right edge of 0 means the group's frame minus 4. In the 145-pixel E1 group, the LOT
        // label starts at 86 and is 141 - 66 - 20 = 55 wide, while LOF, stopped at 64, gets 64 -
        // 10 - 20 = 34.
        if (right == 0)
            right = g->width() - 4;
        QLabel* l = label(g, text, x + 20, yy, right - x - 20);
        // The label takes the indicator's height of 15 pixels, so its text centres beside the
        // indicator.
        l->resize(l->width(), s->height());
        if (labelOut)
            *labelOut = l;
        return s;
    };
    GroupBoxE1 = group("GroupBoxE1", " E1 ", 256, 32, 145, 105);
    Hint(GroupBoxE1, "E1 interface circuits");
    ShapeLOF = shape(GroupBoxE1, "ShapeLOF", 10, 21, "LOF", nullptr, 64);
    ShapeLOS = shape(GroupBoxE1, "ShapeLOS", 10, 37, "LOS", nullptr, 64);
    ShapeRA = shape(GroupBoxE1, "ShapeRA", 10, 53, "RA", nullptr, 64);
    ShapeAI = shape(GroupBoxE1, "ShapeAI", 10, 69, "AI", nullptr, 64);
    ShapeLOT = shape(GroupBoxE1, "ShapeLOT", 66, 21, "LOT");
    ShapeE = shape(GroupBoxE1, "ShapeE", 66, 37, "E");
    ShapeCRC = shape(GroupBoxE1, "ShapeCRC", 66, 53, "CRC");
    ShapeCV = shape(GroupBoxE1, "ShapeCV", 66, 69, "CV");
    GroupBoxP2Nets = group("GroupBoxP2Nets", " Port 2 ", 184, 32, 65, 105);
    Hint(GroupBoxP2Nets, "Port 2 interface circuits");
    ShapeP2DTR = shape(GroupBoxP2Nets, "ShapeP2DTR", 10, 16, "DTR");
    ShapeP2DSR = shape(GroupBoxP2Nets, "ShapeP2DSR", 10, 32, "DSR");
    ShapeP2RTS = shape(GroupBoxP2Nets, "ShapeP2RTS", 10, 48, "RTS");
    ShapeP2CTS = shape(GroupBoxP2Nets, "ShapeP2CTS", 10, 64, "CTS");
    ShapeP2DCD = shape(GroupBoxP2Nets, "ShapeP2DCD", 10, 80, "DCD");
    // Occupies the same place as the E1 group; which of the two shows depends on OnLineInterface
    // and on vxipVisible.
    GroupBoxVXIP = group("GroupBoxVXIP", " VX-IP ", 256, 32, 121, 105);
    Hint(GroupBoxVXIP, "E1 interface circuits");
    // The VX-IP labels are kept because ShowVxIpStatus sets their texts and visibility from the
    // session.
    Shape_State = shape(GroupBoxVXIP, "Shape_State", 10, 16, "Active", &Label_State);
    Shape_N1 = shape(GroupBoxVXIP, "Shape_N1", 10, 32, "FirmWare", &Label_N1);
    Shape_N2 = shape(GroupBoxVXIP, "Shape_N2", 10, 48, "SRAM", &Label_N2);
    Shape_N3 = shape(GroupBoxVXIP, "Shape_N3", 10, 64, "Network Interface", &Label_N3);
    Shape_N4 = shape(GroupBoxVXIP, "Shape_N4", 10, 80, "...", &Label_N4);
    GroupBoxVXIP->raise(); // lies in front of the E1 group
}

// ---------------------------------------------------------------- start-up

void TFormMain::FormCreate()
{
    // The application name is set to the version string.
    QApplication::setApplicationName(km7::kVersionString);
    // When the library loads, the combo box lists the session's ports. When it fails, the list
    // stays empty, and later port changes return early because no library is loaded.
    if (session_->LoadLibrary()) {
        RzComboBoxPort->clear();
        for (const auto& n : session_->Ports()) {
            RzComboBoxPort->addItem(QString::fromStdString(n));
            // A network port's entry shows its address as its hint.
            if (const std::string url = session_->PortUrl(n); !url.empty())
                RzComboBoxPort->setItemData(RzComboBoxPort->count() - 1, QString::fromStdString(url),
                                            Qt::ToolTipRole);
        }
        // The first port is selected and then passed to the session by hand, because
        // setCurrentIndex emits no activated.
        if (RzComboBoxPort->count() > 0)
            RzComboBoxPort->setCurrentIndex(0);
        RzComboBoxPortChange();
    } else {
        env_.messageBoxes->Show(this, "Error", "Can't load serial.dll");
    }
}

void TFormMain::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (e->spontaneous())
        return; // a restore from the task bar is not a new show
    // Only the position is restored, since the window has a fixed size.
    RestorePlacement(this, env_.settingsPath, "FormMain", false);
    FormShow();
}

void TFormMain::FormShow()
{
    // Settings are read before the port is chosen, because CurrentPortName comes from them.
    session_->ReadSettings();
    const int found =
        RzComboBoxPort->findText(QString::fromStdString(session_->CurrentPortName()), Qt::MatchExactly);
    // A saved port that is not in the list falls back to the first entry. With an empty list the
    // index is -1, and SelectedPort then gives an empty name.
    RzComboBoxPort->setCurrentIndex(found >= 0 ? found : (RzComboBoxPort->count() > 0 ? 0 : -1));
    RzComboBoxPortChange();
    SetCaption();
    StaticTextConnection->setText(RemoteMode() ? "Connect to remote KM-7-TL" : "Connect to local KM-7-TL");
    // Update is offered only in local mode.
    RzToolButtonUpdate->setEnabled(!RemoteMode());
    session_->StartLog();
}

void TFormMain::SetCaption() { setWindowTitle(QString::fromStdString(session_->Caption())); }

std::string TFormMain::SelectedPort() const
{
    // Gives an empty name when nothing is selected.
    return RzComboBoxPort->currentIndex() >= 0 ? RzComboBoxPort->currentText().toStdString() : std::string();
}

void TFormMain::RzComboBoxPortChange()
{
    // Without the library there are no ports to select.
    if (!session_->LibraryLoaded())
        return;
    session_->SelectPort(SelectedPort());
    SetCaption();
}

void TFormMain::closeEvent(QCloseEvent* e)
{
    // closed_ makes the shutdown and the saving run once; any later close event is simply
    // accepted.
    if (!closed_) {
        // No further command; the running one stops after its current read.
        session_->RequestClose();
        // While the session is busy, the close is ignored and retried 50 ms later. The first
        // attempt starts closeWait_, and once more than 500 ms have passed, about ten retries in,
        // each retry puts a waiting message in the status pane.
        if (session_->Busy()) {
            if (!closeWait_.isValid())
                closeWait_.start();
            else if (closeWait_.elapsed() > 500)
                ShowMessage(" Closing: waiting for the device to end the running request...",
                            km7::Severity::Normal);
            e->ignore();
            QTimer::singleShot(50, this, [this] { close(); });
            return;
        }
        // Shutdown comes before the position is saved, and both come before the close is accepted.
        FormCloseQuery();
        SavePlacement(this, env_.settingsPath, "FormMain", false);
        closed_ = true;
    }
    e->accept();
}

void TFormMain::FormCloseQuery()
{
    // An empty string means the shutdown succeeded; any other text is shown in an error box.
    const std::string error = session_->Shutdown(SelectedPort());
    if (!error.empty())
        env_.messageBoxes->Show(this, "Error", QString::fromStdString(error));
}

// ---------------------------------------------------------------- painting

void TFormMain::ShowMessage(const std::string& text, km7::Severity severity)
{
    RzStatusPaneMessage->setText(QString::fromStdString(text));
    // The severity decides the colour of the status text.
    SetTextColour(RzStatusPaneMessage, severity);
}

// Status reports from the session go to the status pane unchanged.
void TFormMain::OnStatus(const std::string& text, km7::Severity severity) { ShowMessage(text, severity); }

void TFormMain::SetText(QLabel* l, const km7::TonedText& t)
{
    l->setText(QString::fromStdString(t.text)); // an unchanged text repaints nothing
    // Each text takes the colour of its own tone.
    SetTextColour(l, t.tone);
}

// Fills the state and statistics texts and every indicator from one display snapshot.
void TFormMain::OnIdentified(const km7::MonitorDisplay& d)
{
    SetText(StaticTextMux, d.mux);
    SetText(StaticTextVersion, d.version);
    SetText(StaticTextState, d.state);
    SetText(StaticTextCable, d.cable);
    SetText(StaticTextModules, d.modules);
    SetText(StaticTextFillTime, d.fillTime);
    SetText(StaticTextCurrTime, d.currTime);
    SetText(StaticTextPacketsRxOK, d.rxOk);
    SetText(StaticTextPacketsRxErr, d.rxErr);
    ShowE1Alarms(d);
    ShowPort2Circuits(d);
    ShowVxIpStatus(d);
    // The VX-IP group shows only when the session asks for it and the window is connected.
    GroupBoxVXIP->setVisible(d.vxipVisible && Connected());
}

void TFormMain::ShowE1Alarms(const km7::MonitorDisplay& d)
{
    TShape* e1[] = {ShapeLOF, ShapeLOS, ShapeRA, ShapeAI, ShapeLOT, ShapeE, ShapeCRC, ShapeCV};
    // The shapes are listed in the order of d.e1: LOF, LOS, RA, AI, LOT, E, CRC, CV.
    for (std::size_t i = 0; i < 8; ++i)
        e1[i]->SetTone(d.e1.at(i));
}

void TFormMain::ShowPort2Circuits(const km7::MonitorDisplay& d)
{
    TShape* p2[] = {ShapeP2DTR, ShapeP2DSR, ShapeP2RTS, ShapeP2CTS, ShapeP2DCD};
    // The shapes follow the order of d.p2: DTR, DSR, RTS, CTS, DCD.
    for (std::size_t i = 0; i < 5; ++i)
        p2[i]->SetTone(d.p2.at(i));
}

void TFormMain::ShowVxIpStatus(const km7::MonitorDisplay& d)
{
    const km7::Indicator* ind[] = {&d.vxip.state, &d.vxip.n1, &d.vxip.n2, &d.vxip.n3, &d.vxip.n4};
    TShape* shapes[] = {Shape_State, Shape_N1, Shape_N2, Shape_N3, Shape_N4};
    QLabel* labels[] = {Label_State, Label_N1, Label_N2, Label_N3, Label_N4};
    // Each VX-IP indicator takes its tone, label and visibility from the session; a hidden
    // indicator hides its label as well.
    for (std::size_t i = 0; i < 5; ++i) {
        shapes[i]->SetTone(ind[i]->tone);
        labels[i]->setText(QString::fromStdString(ind[i]->label));
        shapes[i]->setVisible(ind[i]->visible);
        labels[i]->setVisible(ind[i]->visible);
    }
}

void TFormMain::OnConfigurationChanged(const km7::MonitorDisplay& d, km7::ConfigurationChange change)
{
    // A file read into the block is not the device's state until it is
    // sent and read back.
    if (change == km7::ConfigurationChange::Loaded)
        return;
    // Only the interface, bit-rate and channel texts depend on the configuration; the state and
    // statistics texts come from OnIdentified.
    SetText(StaticTextInterface, d.interface);
    SetText(StaticTextBitRatePx, d.bitRatePx);
    SetText(StaticTextBitRateOccupied, d.occupied);
    SetText(StaticTextBitRateFree, d.freeRate);
    ShowChannels(d);
}

void TFormMain::ShowChannels(const km7::MonitorDisplay& d)
{
    const km7::ChannelRows& rows = d.channels;
    // The transit text is set only while it is visible, so a hidden one keeps its old text. The
    // priority is plain text in the default colour.
    auto paintRow = [this](const km7::ChannelRow& row, QLabel* info, QLabel* transit, QLabel* pri) {
        SetText(info, row.info);
        transit->setVisible(row.transitVisible);
        if (row.transitVisible)
            SetText(transit, row.transit);
        pri->setText(QString::fromStdString(row.priority));
    };
    // Four phone rows and six data rows, as BuildDisplay laid them out.
    for (std::size_t n = 0; n < 4; ++n)
        paintRow(rows.phone[n], StaticTextPhone[n], StaticTextPhoneTransit[n], StaticTextPhonePri[n]);
    for (std::size_t n = 0; n < 6; ++n)
        paintRow(rows.data[n], StaticTextData[n], StaticTextDataTransit[n], StaticTextDataPri[n]);
    SetText(StaticTextEthernet, rows.ethernet);
    StaticTextEthernetPri->setText(QString::fromStdString(rows.ethernetPri));
}

// ---------------------------------------------------------------- session reports

void TFormMain::OnConnectionChanged(km7::ConnectionState s)
{
    using km7::ConnectionState;
    // The previous state tells a failed connect apart from a connection that has ended; see the
    // Update button below.
    const ConnectionState before = lastState_;
    lastState_ = s;
    const bool connected = s == ConnectionState::Connected;
    const bool idle = s == ConnectionState::Disconnected;
    // Neither the port nor the mode changes from the start of a connect to
    // the end of a disconnect.
    RzToolButtonRemote->setEnabled(idle);
    RzComboBoxPort->setEnabled(idle);
    RzToolButtonSetup->setEnabled(connected);
    RzToolButtonReset->setEnabled(connected);
    // During Connecting and Disconnecting only the button enablement changes; the icon, the check
    // state and the groups keep their last values.
    if (s == ConnectionState::Connecting || s == ConnectionState::Disconnecting)
        return;
    RzToolButtonState->setIcon(connected ? iconConnected_ : iconDisconnected_);
    RzToolButtonState->setChecked(connected);
    if (connected)
        RzToolButtonUpdate->setEnabled(!RemoteMode());
    else
        // A failed connect leaves Update off; a closed connection turns it on.
        RzToolButtonUpdate->setEnabled(before == ConnectionState::Disconnecting);
    GroupBoxState->setVisible(connected);
    GroupBoxStatistics->setVisible(connected);
    // The Tests group is not shown in remote mode.
    GroupBoxTests->setVisible(connected && !RemoteMode());
    // The session says which line group to show right after this.
    GroupBoxVXIP->setVisible(connected && Display().vxipVisible);
    // On disconnect both line groups are hidden; while connected, OnLineInterface chooses between
    // them.
    if (!connected) {
        GroupBoxP2Nets->hide();
        GroupBoxE1->hide();
    }
    GroupBoxChannels->setVisible(connected);
}

void TFormMain::OnLineInterface(km7::LineInterface li)
{
    // The E1 and Port 2 groups exclude each other, and neither shows without a connection.
    const bool e1 = li == km7::LineInterface::E1;
    GroupBoxE1->setVisible(e1 && Connected());
    GroupBoxP2Nets->setVisible(!e1 && Connected());
}

void TFormMain::OnRemoteWait(bool on)
{
    if (on)
        TimerRemoteControl->start();
    else
        TimerRemoteControl->stop();
    // The progress bar goes back to 0 both when the wait starts and when it ends.
    RzProgressStatus->setValue(0);
}

void TFormMain::TimerRemoteControlTimer()
{
    // Capped at 100, so after 100 ticks the bar stays full until OnRemoteWait resets it.
    RzProgressStatus->setValue(std::min(100, RzProgressStatus->value() + 1));
}

// Only one poll timer runs at a time: arming one stops the other. For example, Arm(Statistics,
// 1000) stops the line-test timer, and the statistics timer fires once after 1000 ms.
void TFormMain::Arm(km7::PollKind kind, int intervalMs)
{
    QTimer* t = kind == km7::PollKind::Statistics ? TimerStatistics : TimerLoopStatistics;
    (kind == km7::PollKind::Statistics ? TimerLoopStatistics : TimerStatistics)->stop();
    t->setInterval(intervalMs);
    t->start();
}

// Stops both polls; a poll runs again only after the next Arm.
void TFormMain::Disarm()
{
    TimerStatistics->stop();
    TimerLoopStatistics->stop();
}

// While a line test runs, Remote, Update, the test type and Setup are locked, and the button
// offers Disconnect.
void TFormMain::OnLineTestChanged(bool running)
{
    if (running) {
        RzToolButtonRemote->setEnabled(false);
        RzToolButtonUpdate->setEnabled(false);
        RzComboBoxTest->setEnabled(false);
        RzToolButtonSetup->setEnabled(false);
        RzBitBtnTest->setText("Disconnect");
        return;
    }
    // Back to idle: stopped, or the connection ended.
    RzBitBtnTest->setChecked(false);
    RzBitBtnTest->setText("Connect");
    RzComboBoxTest->setEnabled(true);
    // Remote is enabled only when disconnected, as in OnConnectionChanged.
    RzToolButtonRemote->setEnabled(lastState_ == km7::ConnectionState::Disconnected);
    RzToolButtonUpdate->setEnabled(!RemoteMode());
    // Setup comes back only while connected.
    RzToolButtonSetup->setEnabled(Connected());
}

void TFormMain::OnRemoteModeChanged(bool remote)
{
    RzToolButtonRemote->setChecked(remote);
    StaticTextConnection->setText(remote ? "Connect to remote KM-7-TL" : "Connect to local KM-7-TL");
    // Update is offered only in local mode, as in FormShow.
    RzToolButtonUpdate->setEnabled(!remote);
}

// ---------------------------------------------------------------- handlers

void TFormMain::RzToolButtonStateClick()
{
    // The check state after the click is the request. OnConnectionChanged sets the final check
    // state once the connect ends.
    if (RzToolButtonState->isChecked()) {
        session_->Connect();
        return;
    }
    if (session_->State() == km7::ConnectionState::Connecting) {
        // Released while the connect sequence waits: stop it there.
        session_->CancelConnect();
        return;
    }
    // Unchecked while connected, or after a failed connect, asks the session to disconnect.
    session_->Disconnect();
}

void TFormMain::RzToolButtonRemoteClick()
{
    // When the session refuses the mode change, the button goes back to the mode that is still in
    // effect.
    if (!session_->SetRemote(RzToolButtonRemote->isChecked()))
        RzToolButtonRemote->setChecked(RemoteMode());
}

void TFormMain::TimerStatisticsTimer()
{
    // The timer is stopped before polling, so each Arm gives exactly one poll, and the next poll
    // waits for the session to arm the timer again.
    TimerStatistics->stop();
    session_->PollStatistics();
}

void TFormMain::TimerLoopStatisticsTimer()
{
    // Stopped for the same reason: one line-test poll per Arm.
    TimerLoopStatistics->stop();
    session_->PollLineTest();
}

void TFormMain::RzBitBtnClearStatisticsClick() { session_->ClearStatistics(); }

void TFormMain::RzToolButtonResetClick() { session_->Reset(); }

void TFormMain::RzToolButtonSetupClick() { session_->OpenSetup(); }

void TFormMain::RzToolButtonUpdateClick()
{
    // The session is put in update state around the modal update window. software_ is null unless
    // SetUpdateWindow gave it a window, and then only the begin and end calls run.
    session_->BeginUpdate();
    if (software_)
        software_->exec();
    session_->EndUpdate();
}

void TFormMain::RzToolButtonExitClick() { close(); }

void TFormMain::RzBitBtnTestClick()
{
    // The check state after the click says whether to start or stop the test.
    const bool start = RzBitBtnTest->isChecked();
    // The entry's index, 0 for DL and 1 for LL, is turned into the device's test type.
    const std::uint8_t type = km7::LineTestTypeOfEntry(RzComboBoxTest->currentIndex());
    // A non-zero result means the session refused the click.
    if (session_->LineTestClick(start, type) != 0)
        // Refused: the button stays where the click put it, with the
        // caption of the state the device is still in.
        RzBitBtnTest->setText(start ? "Connect" : "Disconnect");
}
