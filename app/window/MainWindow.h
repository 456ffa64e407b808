// TFMquillet: Quillet's one window. Buttons open and close a serial port, send the typed line,
// drive DTR and RTS; two views show every received byte as text and as hex; six indicators show
// the modem lines; a status log and a status bar show the port's events.
//
// The window holds wiring, not logic: the serial work is done by its `TKestrix` (`Serial`), and
// the handlers below only move between the port closed and the port open states that the three
// window-wide flags describe. Every handler runs on the UI thread, except that `SerialStatus` is
// also called on the reader thread, for events it ignores.
//
// Geometry is in pixels at 96 DPI inside the client area (below the menu bar, above the status
// bar); Qt scales it to the screen. Every control carries its name as objectName.
#pragma once

#include <QColor>
#include <QMainWindow>
#include <QPointer>
#include <QTime>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/tool/LineErrorWatch.h"
#include "app/tool/ReceiveLog.h"
#include "app/tool/SendInput.h"
#include "app/view/Directions.h"
#include "app/view/LineTimes.h"
#include "app/window/GrowingLayout.h"
#include "component/Kestrix.h"
#include "engine/Helpers.h"  // CR and LF, the two bytes that Send CR appends

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QWindow;

class QDockWidget;

namespace quillet {
class CommandsPanel;
class PlotPanel;
class Sessions;
class ReceivedBytes;
class ReceivedView;
class Reconnector;
class RememberedSettings;
}  // namespace quillet

class TFMquillet;

// The one window. Assigned before the window is built, so that it is valid while the window's
// constructor runs; cleared when the window is destroyed.
extern TFMquillet* FMquillet;

// The window treats the port as open: lets the port commands, the data handler and the line
// timer act, and makes Open port do nothing.
extern bool OpenPort;
// The DTR state that the window last asked for; Toggle DTR asks for its negation.
extern bool DTRSet;
// The same for RTS.
extern bool RTSSet;

inline constexpr const char* CaptionText = "Quillet 1.0 - serial port tester";
inline constexpr const char* AboutText =
    "Quillet 1.0\n\n"
    "A tester for devices on a serial (RS-232) port: open a port, send lines, watch every "
    "received byte as text and as hex, drive DTR and RTS and watch DSR, CTS, RI and CD.\n\n"
    "The port name loop:// opens a built-in loopback port.";

// Indicator colours, in the toolkit's BGR form: a line that is on, and one that is off or unread.
inline constexpr std::uint32_t clRed = 0x0000FF;
inline constexpr std::uint32_t clGray = 0x808080;

// Greys the six line indicators and forgets the DTR and RTS states asked for. Leaves
// `OpenPort` and the port's lines alone. Reaches the controls through `FMquillet`.
void ClearStatusFields();

class TFMquillet : public QMainWindow {
  Q_OBJECT

 public:
  // Builds the controls, the menu, `Serial` and `Tstatus`, then runs `FormCreate`.
  explicit TFMquillet(QWidget* parent = nullptr);
  // Stops the timer, then frees `Serial` (which closes a port still open and reports it to the
  // status log), then the controls.
  ~TFMquillet() override;

  TFMquillet(const TFMquillet&) = delete;
  TFMquillet& operator=(const TFMquillet&) = delete;

  // The window's events.
  void FormCreate(QObject* Sender);
  // Runs each time the window becomes the application's active window after another form had
  // that role (or none): at first show and after the setup dialog. A message box, or a dialog
  // or window of the tool's own, does not take that role.
  void FormActivate(QObject* Sender);

  // The commands, one per control.
  void BPortSettingsClick(QObject* Sender);
  void BOpenClick(QObject* Sender);
  void BCloseClick(QObject* Sender);
  void BSendClick(QObject* Sender);
  void bsendcrClick(QObject* Sender);
  void BDTRtoggleClick(QObject* Sender);
  void bRTStoggleClick(QObject* Sender);
  void BClearMemoClick(QObject* Sender);
  void bclearreceivedClick(QObject* Sender);
  void BclearstatusClick(QObject* Sender);
  void baboutClick(QObject* Sender);
  void maboutClick(QObject* Sender);
  void mhelpClick(QObject* Sender);
  // The two ways out that end the program with exit code 0; the close box is the third.
  void BexitClick(QObject* Sender);
  void mexitClick(QObject* Sender);

  // The display of what the port delivers.
  void SerialRxData(QObject* Sender);
  // Acts on HR_SerialClose, HR_Connect and HR_Wait only; for every other reason (HR_CanRead
  // comes on the reader thread) it returns without touching anything.
  void SerialStatus(TBlockSerial* Sender, THookSerialReason Reason, const std::string& Value);
  void TstatusTimer(QObject* Sender);
  // The port took bytes that we sent: while View > Show Sent Data is ticked they join the
  // history beside what was received, as the views and the log show it.
  void SerialSent(QObject* Sender, const std::string& Data);
  // The device went away while the port was open (adapter unplugged, peer closed): logs the
  // port and the system's reason, says so in the status bar, and closes the port as Close
  // port does, but keeps the name in the port edit; then, when "Reconnect Automatically" is
  // ticked, waits for a device under the same name to come back.
  void SerialDeviceLost(QObject* Sender, int Error, const std::string& Reason);

  // The controls and owned objects, owned by the window.
  QPushButton* BOpen;
  QPushButton* BClose;
  QPushButton* BPortSettings;
  QPushButton* BClearMemo;
  QPushButton* BSend;
  QPushButton* BDTRtoggle;
  QPushButton* Bclearstatus;
  QPushButton* bRTStoggle;
  QPushButton* Bexit;
  QPushButton* bclearreceived;
  QPushButton* babout;
  QPushButton* bsendcr;
  QLineEdit* eDSRstatus;
  QLineEdit* eCTSstatus;
  QLineEdit* eRTSstatus;
  QLineEdit* eRIstatus;
  QLineEdit* ecarrierstatus;
  QLineEdit* EDTRstatus;
  QLineEdit* Esend;
  QLabel* Irs232;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* LCarrierstatus;
  QLabel* LDSRstatus;
  QLabel* LCTSstatus;
  QLabel* LRIstatus;
  QLabel* LRTSstatus;
  QLabel* LDTRstatus;
  QLabel* lstatus;
  QMenuBar* MainMenu;
  QMenu* MenuFile;
  QMenu* Menuhelp;
  QAction* mabout;
  QAction* mhelp;
  QAction* mexit;
  quillet::ReceivedView* Mhexreceived;
  QPlainTextEdit* Mstatus;
  QLineEdit* Eselectcomport;
  QLabel* lreceived;
  QLabel* lsend;
  quillet::ReceivedView* Mreceived;
  TKestrix* Serial;
  QStatusBar* StatusBar;
  QTimer* Tstatus;

  // The tool's own, beside the window's form: the menus "Port", "View", "Send" and "Log", and the
  // counts of bytes received and sent in the status bar's permanent area. Each item carries its
  // objectName.
  QMenu* MenuSend;
  QMenu* MenuLineEnding;
  QAction* mendingnone;
  QAction* mendingcr;
  QAction* mendinglf;
  QAction* mendingcrlf;
  QAction* mhexinput;
  QAction* msendfile;
  QLabel* lcounters;
  QMenu* MenuPort;
  QAction* mlastport;
  QAction* mreconnect;
  QMenu* MenuView;
  QAction* mviewutf8;
  QAction* mviewbytes;
  QAction* mviewcontrols;
  QAction* mviewtimes;
  QAction* mviewsent;
  QAction* mfind;
  QAction* mfindstop;
  QMenu* mhistory;
  QMenu* MenuLog;
  QAction* mlogstart;
  QAction* mlogstop;
  // Remembers the last port and the menus' choices in `settings` from now on, and gives the
  // menus the choices remembered; says in the status log when the settings could not be read.
  // A window that is never given settings remembers nothing. `settings` outlives the window.
  void RememberIn(quillet::RememberedSettings* settings);
  void mlastportClick(QObject* Sender);

  // How much of the received history stays in memory (the rest goes to a temporary file).
  void setHistoryBudget(const quillet::StoreBudget& budget);

  // The driver's counts of line errors, looked at with the line indicators' poll
  // (MainWindowLineErrors.cpp): each count that moves is logged, until a port that keeps none
  // says so.
  void WatchLineErrors();

  // The workbench, beside the views (MainWindowWorkbench.cpp): the plot of the numbers received,
  // in a panel of its own at the window's right.
  QAction* mplot;
  QDockWidget* plotDock;
  quillet::PlotPanel* plotPanel;
  // Saved commands (F1-F12 send the first twelve while the panel is shown) and automatic
  // answers, in a second panel.
  QAction* mcommands;
  QDockWidget* commandsDock;
  quillet::CommandsPanel* commandsPanel;
  // Port > Sessions: the named sets of what the window remembers.
  QAction* msessions;
  // The sessions there are, and the name of the one whose settings the window was given (see
  // `RememberIn`); `sessions` outlives the window.
  void UseSessions(quillet::Sessions* sessions, const QString& current);
  void msessionsClick(QObject* Sender);

 signals:
  // The user chose another session: the program starts the window again in it.
  void sessionChosen(const QString& name);

 public:
  // The wall clock that stamps each received line as its first byte comes (the time of day).
  void setLineClock(std::function<QTime()> clock);

 protected:
  // Follows the client area's size (see `GrowWithTheClientArea`), and walks the lines sent with Up
  // and Down in the send edit.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void CreateMenu();
  void CreateSerial();
  void ConnectHandlers();
  void SetTabOrder();
  // Says how each control follows a client area larger than designed (see GrowingLayout).
  void GrowWithTheClientArea();
  void FocusWindowChanged(QWindow* window);
  void ShowStatusText(const QString& text);
  void LogLine(const QString& text);
  // The port did not open: back to the closed state.
  void RestoreClosedState();
  // After a successful open: logs settings that the line refused, starts the line timer and
  // remembers the port.
  void PortOpened();
  // Closes the port and goes to the closed state: flags, indicators and timer.
  void ClosePort();
  // Empties both received views and frees the bytes they showed.
  void ClearReceived();

  // The additions for sending (MainWindowSending.cpp).
  void CreateSendMenu();
  // Sends the send edit's text (as hex digits when Hex Input is on) followed by `ending`.
  void SendTyped(const std::string& ending);
  void SendBytes(const std::string& bytes);
  void SendFileClick();
  bool WalkHistory(int key);
  // Shows the counts at most five times a second.
  void CountersChanged();
  void ShowCounters();
  // The Port menu: the last port, and reconnecting a lost device (MainWindowPort.cpp).
  void CreatePortMenu();
  void ShowLastPort();
  // Ends a wait for a lost device: the user took over.
  void StopReconnecting();
  // Opens `name` again after its device came back, quietly: a failure is the reconnector's to
  // report, not the error dialog's.
  bool ReopenLostPort(const std::string& name);
  // The View menu (MainWindowView.cpp).
  void CreateViewMenu();
  void FindClick();
  // View > History: how much of what is received the views keep.
  void CreateHistoryMenu();
  // Lets the line times and the views go of what the store dropped.
  void HistoryDropped();
  // Adds what one side brought to the history, its lines and its side noted; returns where in
  // the store it begins.
  quillet::Pos KeepInHistory(const std::string& bytes, quillet::Side side);
  // The settings remembered between runs (MainWindowSettings.cpp).
  // After a successful open: remembers the port and offers it in the Port menu.
  void RememberOpenedPort();
  // The additions for logging (MainWindowLog.cpp).
  void CreateLogMenu();
  void StartLogClick();
  // Ends a log that runs, with a status-log line that says `how` it ended.
  void StopLog(const QString& how);
  // Logs what a data call brought, or what the port took from us, the bytes from `from` in the
  // store on, stamped as the text view stamps its lines when it does and, while sent data is
  // shown, each line marked with its side.
  void LogBytes(quillet::Pos from, const std::string& bytes, quillet::Side side);

  // The workbench (MainWindowWorkbench.cpp).
  void CreateWorkbench();
  // A panel at the window's right, shown and hidden by the checkable `item`.
  QDockWidget* AddPanel(const char* name, const QString& title, QWidget* panel, QAction* item);
  // Shows or hides a panel; the window grows by the panel's width, so that the client area
  // keeps its size, and shrinks back when the last panel goes.
  void ShowPanel(QDockWidget* panel, bool shown);
  void CreateCommandsPanel();
  // What a data call brought, for the plot and the answers.
  void WorkbenchReceived(const std::string& bytes);
  // The port closed: what repeats stops, answers still waiting are dropped.
  void WorkbenchPortClosed();
  // Keeps the panel's lists in the remembered settings, and gives it those remembered.
  void RememberWorkbench();

  // The received bytes, kept once for both views, and when each of their lines began.
  std::shared_ptr<quillet::ReceivedBytes> received_;
  quillet::LineTimes lineTimes_;
  // Which side each byte of the history comes from: all received unless sent data is shown.
  quillet::Directions directions_;
  std::function<QTime()> lineClock_ = [clock = quillet::LocalClock()]() mutable {
    return clock.now();
  };
  // The client area below the menu bar; every control but the status bar lives in it.
  QWidget* client_ = nullptr;
  quillet::GrowingLayout layout_;
  // The last form that took the focus: the window or the setup dialog.
  QPointer<QWindow> activeForm_;
  // A close of the port is under way: a second Close port or Port Settings is ignored.
  bool closing_ = false;
  quillet::SendHistory history_;
  // What Find looked for last.
  QString findText_;
  // The status log told that the temporary file's disk is full, since the last clear.
  bool historyFullLogged_ = false;
  quillet::RememberedSettings* remembered_ = nullptr;
  // Owned by `mreconnect`, so that it goes with the menu, before the port is closed.
  QPointer<quillet::Reconnector> reconnector_;
  quillet::ReceiveLog log_;
  // The line ending that Send adds, as the Send menu chose it.
  quillet::LineEnding sendEnding_ = quillet::LineEnding::None;
  QTimer counters_;
  // The longest counters text that the label's size holds.
  qsizetype counters_room_ = 0;
  std::uint64_t received_count_ = 0;
  quillet::Sessions* sessions_ = nullptr;
  QString session_;
  // The window's width before the first panel at its right was shown.
  int widthWithoutPanels_ = 0;
  quillet::LineErrorWatch lineErrors_;
  // Whether the open port keeps counts of line errors (until it says it keeps none).
  bool lineErrorsKept_ = true;
};

namespace quillet {

// Colours a line indicator: clRed when on, clGray when off.
void setIndicator(QLineEdit* indicator, bool on);
// True when the indicator shows its line on.
bool indicatorOn(const QLineEdit* indicator);
// A count for a person to read, in groups of three digits: 38,912.
QString groupedCount(std::uint64_t count);
// A colour in the toolkit's 0x00BBGGRR form.
QColor colorFromBgr(std::uint32_t bgr);

}  // namespace quillet
