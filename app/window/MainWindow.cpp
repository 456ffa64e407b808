// The window's construction, its teardown, and the handlers of the window itself.
#include "app/window/MainWindow.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>

#include <limits>

#include "app/tool/Badge.h"
#include "app/view/ReceivedBytes.h"
#include "app/view/ReceivedView.h"
#include "app/window/Application.h"
#include "component/SetupDialog.h"
#include "engine/ScopedFlag_p.h"

TFMquillet* FMquillet = nullptr;
bool OpenPort = false;
bool DTRSet = false;
bool RTSSet = false;

namespace {

constexpr int kClientWidth = 638;
constexpr int kClientHeight = 716;
constexpr int kStatusBarHeight = 23;

template <typename Widget>
Widget* place(Widget* widget, const char* name, QRect geometry) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(geometry);
  return widget;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, QRect geometry) {
  return place(new QPushButton(QString::fromLatin1(caption), parent), name, geometry);
}

// Labels size themselves to their caption, as the designed sizes did for the font they were
// measured in; only their top-left corner is fixed. With a wider font they would cut it off.
QLabel* label(QWidget* parent, const char* name, const char* caption, QPoint topLeft) {
  auto* widget = new QLabel(QString::fromLatin1(caption), parent);
  widget->setObjectName(QString::fromLatin1(name));
  widget->move(topLeft);
  widget->adjustSize();
  return widget;
}

QLineEdit* indicator(QWidget* parent, const char* name, QRect geometry) {
  auto* edit = place(new QLineEdit(parent), name, geometry);
  edit->setReadOnly(true);
  quillet::setIndicator(edit, false);
  return edit;
}

QFont sansFont(int pixelSize) {
  QFont font(QStringLiteral("Sans"));
  font.setPixelSize(pixelSize);
  return font;
}

// "Lucida Console" where it is installed, else the system's fixed-pitch face.
QFont receivedFont() {
  const QString lucida = QStringLiteral("Lucida Console");
  QFont font = QFontDatabase::hasFamily(lucida)
                   ? QFont(lucida)
                   : QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setFixedPitch(true);
  font.setStyleHint(QFont::TypeWriter);
  font.setPixelSize(16);
  return font;
}

quillet::ReceivedView* receivedView(QWidget* parent, quillet::ReceivedView::Mode mode,
                                    std::shared_ptr<quillet::ReceivedBytes> bytes, const char* name,
                                    QRect geometry) {
  auto* view = place(new quillet::ReceivedView(mode, std::move(bytes), parent), name, geometry);
  view->setFont(receivedFont());
  QPalette palette = view->palette();
  palette.setColor(QPalette::Text, Qt::black);
  view->setPalette(palette);
  return view;
}

// The forms that take the active role from the window: the setup dialog alone. A message box,
// a dialog or a window of the tool's own (Find, the file choosers) is no such form, and
// answering one must not empty the views.
bool isOtherForm(const QWindow* window) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->windowHandle() == window) {
      return qobject_cast<TComSetupFrm*>(widget) != nullptr;
    }
  }
  return false;
}

}  // namespace

namespace quillet {

QColor colorFromBgr(std::uint32_t bgr) {
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                static_cast<int>((bgr >> 16) & 0xFF));
}

QString groupedCount(std::uint64_t count) {
  return QLocale(QLocale::English).toString(static_cast<qulonglong>(count));
}

bool indicatorOn(const QLineEdit* indicator) {
  return indicator->autoFillBackground() &&
         indicator->palette().color(QPalette::Base) == colorFromBgr(clRed);
}

void setIndicator(QLineEdit* indicator, bool on) {
  const QColor color = colorFromBgr(on ? clRed : clGray);
  // The modem lines are polled ten times a second and seldom change: a colour that stays needs
  // no new palette.
  if (indicator->autoFillBackground() && indicator->palette().color(QPalette::Base) == color) {
    return;
  }
  QPalette palette = indicator->palette();
  palette.setColor(QPalette::Base, color);
  palette.setColor(QPalette::Window, color);
  indicator->setPalette(palette);
  indicator->setAutoFillBackground(true);
}

}  // namespace quillet

void ClearStatusFields() {
  for (QLineEdit* edit : {FMquillet->EDTRstatus, FMquillet->eDSRstatus, FMquillet->eRTSstatus,
                          FMquillet->eCTSstatus, FMquillet->eRIstatus, FMquillet->ecarrierstatus}) {
    quillet::setIndicator(edit, false);
  }
  DTRSet = false;
  RTSSet = false;
}

TFMquillet::TFMquillet(QWidget* parent)
    : QMainWindow(parent),
      received_(std::make_shared<quillet::ReceivedBytes>(quillet::ReceivedBytes::historyBudget())),
      lineTimes_(received_->indexBudget()),
      directions_(quillet::Directions::indexBudget(*received_)) {
  FMquillet = this;
  setObjectName(QStringLiteral("FMquillet"));
  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("client"));
  setCentralWidget(client_);
  CreateControls();
  CreateSerial();
  CreateMenu();
  ConnectHandlers();
  SetTabOrder();
  GrowWithTheClientArea();
  client_->installEventFilter(this);
  // Never smaller than designed: every control keeps its room, and the window, with its menu
  // bar and its status bar, starts at that size.
  client_->setMinimumSize(kClientWidth, kClientHeight);
  resize(kClientWidth, kClientHeight + MainMenu->sizeHint().height() + kStatusBarHeight);
  BOpen->setFocus();
  FormCreate(this);
}

TFMquillet::~TFMquillet() {
  // The program is ending: no activation, click or tick may reach a handler while the owned
  // objects go, and the port's close below may handle UI messages while it waits. A hidden
  // window takes no clicks and paints nothing meanwhile.
  disconnect(qApp, nullptr, this, nullptr);
  client_->removeEventFilter(this);
  hide();
  // A loss that the close below reports finds the reconnector gone with the menu: the window no
  // longer follows it.
  Serial->OnDeviceLost = nullptr;
  Serial->OnSettingsNotTaken = nullptr;
  log_.stop();
  delete MainMenu;
  MainMenu = nullptr;
  delete Tstatus;
  Tstatus = nullptr;
  // Closing a port still open reports to the status bar, the log and the DTR and RTS
  // indicators, which the base class frees only after this.
  delete Serial;
  Serial = nullptr;
  if (FMquillet == this) {
    FMquillet = nullptr;
  }
}

void TFMquillet::CreateControls() {
  QWidget* c = client_;
  BOpen = button(c, "BOpen", "Open port", {24, 36, 96, 29});
  BOpen->setToolTip(QStringLiteral("Open the  above serial port "));
  BClose = button(c, "BClose", "Close port", {24, 75, 96, 28});
  BClose->setToolTip(QStringLiteral("Close the serial port"));
  BPortSettings = button(c, "BPortSettings", "Port Settings", {24, 3, 96, 27});
  BPortSettings->setToolTip(QStringLiteral("Open a dialog form \nfor serial port settings"));
  Eselectcomport = place(new QLineEdit(c), "Eselectcomport", {176, 80, 144, 26});
  Eselectcomport->setFont(sansFont(16));
  // Along the bottom edge, below the client area: it covers nothing of the status log.
  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  StatusBar->setFixedHeight(kStatusBarHeight);
  setStatusBar(StatusBar);
  BClearMemo = button(c, "BClearMemo", "Clear", {302, 240, 65, 21});
  BClearMemo->setToolTip(
      QStringLiteral("Clear the Memo below : \nin the memo , you see what is received\nfrom the "
                     "opened serial port"));
  Esend = place(new QLineEdit(c), "Esend", {24, 131, 506, 23});
  // Qt keeps 32,767 characters by default and drops the rest of a paste without a word.
  Esend->setMaxLength(std::numeric_limits<int>::max());
  BSend = button(c, "BSend", "Send", {541, 131, 76, 29});
  Mreceived = receivedView(c, quillet::ReceivedView::Mode::Text, received_, "Mreceived",
                           {24, 208, 509, 144});
  lsend = label(c, "lsend", "Send", {27, 111});
  lreceived = label(c, "lreceived", "Received", {25, 176});
  Mstatus = place(new QPlainTextEdit(c), "Mstatus", {25, 568, 497, 138});
  Mstatus->setReadOnly(true);
  Mstatus->setFont(sansFont(13));
  Mstatus->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  BDTRtoggle = button(c, "BDTRtoggle", "Toggle DTR", {224, 3, 96, 27});
  Bclearstatus = button(c, "Bclearstatus", "Clear", {541, 395, 76, 32});
  bRTStoggle = button(c, "bRTStoggle", "Toggle RTS", {224, 36, 94, 28});
  lstatus = label(c, "lstatus", "Status", {24, 536});
  Bexit = button(c, "Bexit", "Exit", {543, 631, 74, 29});
  EDTRstatus = indicator(c, "EDTRstatus", {368, 6, 30, 23});
  eDSRstatus = indicator(c, "eDSRstatus", {456, 6, 30, 23});
  eCTSstatus = indicator(c, "eCTSstatus", {456, 48, 30, 23});
  eRTSstatus = indicator(c, "eRTSstatus", {369, 48, 30, 23});
  eRIstatus = indicator(c, "eRIstatus", {369, 88, 30, 23});
  ecarrierstatus = indicator(c, "ecarrierstatus", {456, 88, 30, 23});
  LDTRstatus = label(c, "LDTRstatus", "DTR", {328, 8});
  LRTSstatus = label(c, "LRTSstatus", "RTS", {328, 48});
  LRIstatus = label(c, "LRIstatus", "RI", {328, 88});
  LCTSstatus = label(c, "LCTSstatus", "CTS", {413, 48});
  LDSRstatus = label(c, "LDSRstatus", "DSR", {413, 10});
  LCarrierstatus = label(c, "LCarrierstatus", "CD", {413, 88});
  Irs232 = place(new QLabel(c), "Irs232", {512, 10, 97, 104});
  // Scaled down to fit the image's box with its proportions: the badge is square.
  Irs232->setPixmap(quillet::rs232Badge(std::min(Irs232->width(), Irs232->height())));
  Irs232->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label1 = label(c, "Label1", "Port ", {136, 80});
  bclearreceived = button(c, "bclearreceived", "Clear", {541, 210, 76, 28});
  Mhexreceived = receivedView(c, quillet::ReceivedView::Mode::Hex, received_, "Mhexreceived",
                              {24, 392, 508, 143});
  Label2 = label(c, "Label2", "Received in hex format", {24, 360});
  babout = button(c, "babout", "About", {541, 572, 76, 34});
  bsendcr = button(c, "bsendcr", "Send CR", {541, 168, 77, 29});
  // The small Clear lies over the text view.
  BClearMemo->raise();
  // Drawn on the text view's own background, the small Clear is opaque: the text view's frames
  // then leave it alone rather than drawing it again sixty times a second.
  BClearMemo->setBackgroundRole(QPalette::Base);
  BClearMemo->setAutoFillBackground(true);
}

void TFMquillet::GrowWithTheClientArea() {
  using quillet::Follow;
  const Follow right{.right = true};
  layout_.add(Esend, {.wide = true});
  layout_.add(BSend, right);
  layout_.add(bsendcr, right);
  layout_.add(Mreceived, {.wide = true, .view = 0});
  layout_.add(bclearreceived, right);
  // At the text view's top-right corner, as designed.
  layout_.add(BClearMemo, right);
  layout_.add(Label2, {.viewsAbove = 1});
  layout_.add(Mhexreceived, {.wide = true, .viewsAbove = 1, .view = 1});
  layout_.add(Bclearstatus, {.right = true, .viewsAbove = 1});
  layout_.add(lstatus, {.viewsAbove = 2});
  layout_.add(Mstatus, {.wide = true, .viewsAbove = 2, .view = 2});
  layout_.add(babout, {.right = true, .viewsAbove = 2});
  layout_.add(Bexit, {.right = true, .viewsAbove = 2});
}

void TFMquillet::CreateSerial() {
  Serial = new TKestrix(this);
  Serial->setObjectName(QStringLiteral("Serial"));
  Serial->SetBaudRate(br__9600);
  Serial->SetDataBits(db8bits);
  Serial->SetParity(pNone);
  Serial->SetFlowControl(fcNone);
  Serial->SetStopBits(sbOne);
  Serial->SetDevice("COM1");
  Serial->SetRcvLineCRLF(false);
  // The views show data once a frame: a data call a little over a frame after the last finds
  // the last frame a whole frame ago and is shown in the same wake of the UI thread.
  Serial->SetRxDataSpacing(Mreceived->frameMilliseconds() + 1);
  Serial->SetOnRxData([this](QObject* Sender) { SerialRxData(Sender); });
  Serial->SetOnStatus([this](TBlockSerial* Sender, THookSerialReason Reason,
                             const std::string& Value) { SerialStatus(Sender, Reason, Value); });
  Serial->OnSent = [this](QObject* Sender, const std::string& Data) { SerialSent(Sender, Data); };
  Serial->OnDeviceLost = [this](QObject* Sender, int Error, const std::string& Reason) {
    quillet::Application::runGuarded([&] { SerialDeviceLost(Sender, Error, Reason); });
  };
  // The line took the open but kept other settings than asked (a pty keeps 8N1, a UART rounds
  // its speed): said once, in the log, with each setting asked and kept.
  Serial->OnSettingsNotTaken = [this](QObject*, const std::string& Differences) {
    quillet::Application::runGuarded([&] { LogLine(QString::fromStdString(Differences)); });
  };
  Tstatus = new QTimer(this);
  Tstatus->setObjectName(QStringLiteral("Tstatus"));
  Tstatus->setInterval(100);
}

void TFMquillet::CreateMenu() {
  MainMenu = new QMenuBar(this);
  MainMenu->setObjectName(QStringLiteral("MainMenu"));
  setMenuBar(MainMenu);
  MenuFile = MainMenu->addMenu(QStringLiteral("File"));
  MenuFile->setObjectName(QStringLiteral("MenuFile"));
  mexit = MenuFile->addAction(QStringLiteral("Exit"));
  mexit->setObjectName(QStringLiteral("mexit"));
  Menuhelp = MainMenu->addMenu(QStringLiteral("Help"));
  Menuhelp->setObjectName(QStringLiteral("Menuhelp"));
  mabout = Menuhelp->addAction(QStringLiteral("About"));
  mabout->setObjectName(QStringLiteral("mabout"));
  mhelp = Menuhelp->addAction(QStringLiteral("Help"));
  mhelp->setObjectName(QStringLiteral("mhelp"));
  CreateSendMenu();
  CreateViewMenu();
  CreatePortMenu();
  CreateLogMenu();
  CreateWorkbench();
}

void TFMquillet::ConnectHandlers() {
  const auto onClick = [this](QPushButton* control, void (TFMquillet::*handler)(QObject*)) {
    connect(control, &QPushButton::clicked, this, [this, control, handler] {
      quillet::Application::runGuarded([&] { (this->*handler)(control); });
    });
  };
  onClick(BPortSettings, &TFMquillet::BPortSettingsClick);
  onClick(BOpen, &TFMquillet::BOpenClick);
  onClick(BClose, &TFMquillet::BCloseClick);
  onClick(BSend, &TFMquillet::BSendClick);
  onClick(bsendcr, &TFMquillet::bsendcrClick);
  onClick(BDTRtoggle, &TFMquillet::BDTRtoggleClick);
  onClick(bRTStoggle, &TFMquillet::bRTStoggleClick);
  onClick(bclearreceived, &TFMquillet::bclearreceivedClick);
  onClick(BClearMemo, &TFMquillet::BClearMemoClick);
  onClick(Bclearstatus, &TFMquillet::BclearstatusClick);
  onClick(babout, &TFMquillet::baboutClick);
  onClick(Bexit, &TFMquillet::BexitClick);
  const auto onTrigger = [this](QAction* item, void (TFMquillet::*handler)(QObject*)) {
    connect(item, &QAction::triggered, this, [this, item, handler] {
      quillet::Application::runGuarded([&] { (this->*handler)(item); });
    });
  };
  onTrigger(mexit, &TFMquillet::mexitClick);
  onTrigger(mabout, &TFMquillet::maboutClick);
  onTrigger(mhelp, &TFMquillet::mhelpClick);
  connect(Tstatus, &QTimer::timeout, this, [this] { TstatusTimer(Tstatus); });
  connect(Tstatus, &QTimer::timeout, this,
          [this] { quillet::Application::runGuarded([this] { WatchLineErrors(); }); });
  connect(qApp, &QGuiApplication::focusWindowChanged, this, &TFMquillet::FocusWindowChanged);
}

void TFMquillet::SetTabOrder() {
  const QWidget* const order[] = {
      BOpen,          BClose,         BPortSettings, Eselectcomport, BClearMemo,   Esend,
      BSend,          Mreceived,      Mstatus,       BDTRtoggle,     Bclearstatus, bRTStoggle,
      Bexit,          EDTRstatus,     eDSRstatus,    eCTSstatus,     eRTSstatus,   eRIstatus,
      ecarrierstatus, bclearreceived, Mhexreceived,  babout,         bsendcr};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
  }
}

bool TFMquillet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == client_ && event->type() == QEvent::Resize) {
    layout_.place(client_->size() - QSize(kClientWidth, kClientHeight));
  }
  if (watched == Esend && event->type() == QEvent::KeyPress &&
      WalkHistory(static_cast<QKeyEvent*>(event)->key())) {
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TFMquillet::FocusWindowChanged(QWindow* window) {
  // Another application took the focus (no window), a menu or tooltip popped up, or a box or
  // dialog of the tool's own came up: none of them is another form that takes the active role.
  if (window == nullptr || (window != windowHandle() && !isOtherForm(window))) {
    return;
  }
  const bool tookRoleBack = window == windowHandle() && activeForm_ != window;
  activeForm_ = window;
  if (tookRoleBack) {
    FormActivate(this);
  }
}

void TFMquillet::FormCreate(QObject* /*Sender*/) {
  Mstatus->clear();
  ClearReceived();
  OpenPort = false;
  ClearStatusFields();
  setWindowTitle(QString::fromLatin1(CaptionText));
}

void TFMquillet::ClearReceived() {
  Mreceived->clear();
  Mhexreceived->clear();
  // Neither view shows a byte received so far any more.
  received_->dropAll();
  lineTimes_.dropAll();
  directions_.dropAll();
  historyFullLogged_ = false;
}

void TFMquillet::FormActivate(QObject* /*Sender*/) {
  ClearReceived();
  DTRSet = false;
  RTSSet = false;
}

void TFMquillet::BexitClick(QObject* /*Sender*/) {
  // During a close already under way the outer close finishes, then the loop ends.
  if (!closing_) {
    const quillet::ScopedFlag closing(closing_);
    if (Serial->Active()) {
      Serial->SetActive(false);
    }
    if (OpenPort) {
      Serial->Close();
    }
  }
  QApplication::exit(0);
}

void TFMquillet::mexitClick(QObject* /*Sender*/) {
  // The port, if open, is closed when `Serial` goes during the teardown.
  QApplication::exit(0);
}
