// The port setup dialog of a `TKestrix`, and the display texts of its line settings.
//
// `EditComPort` shows the dialog modally for one component: the port box lists the ports found
// on this machine and accepts any typed name; the five lists offer the line settings. OK closes
// the component's port and writes the choice back through its properties; Cancel or the window
// frame leaves the component untouched. The dialog lives only inside that one call.
//
// The text tables are indexed by the members' ordinals. A text turns back into a member when it
// equals the member's text ignoring ASCII letter case only; any other text gives the fallback
// named at each conversion.
#pragma once

#include <QDialog>
#include <QStringList>

#include <array>
#include <span>
#include <string>

#include "component/Kestrix.h"

class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QShowEvent;

inline constexpr std::array<const char*, 18> BaudRateStrings = {
    "110",   "300",   "600",   "1200",   "2400",   "4800",   "9600",   "14400",  "19200",
    "38400", "56000", "57600", "115200", "128000", "230400", "256000", "460800", "921600"};
inline constexpr std::array<const char*, 4> DataBitsStrings = {"8", "7", "6", "5"};
inline constexpr std::array<const char*, 3> StopBitsStrings = {"1", "1.5", "2"};
inline constexpr std::array<const char*, 5> ParityBitsStrings = {"None", "Odd", "Even", "Mark",
                                                                 "Space"};
// The capital W is the text users see.
inline constexpr std::array<const char*, 3> FlowControlStrings = {"None", "Software", "HardWare"};

std::string BaudRateToStr(TBaudRate br);
std::string DataBitsToStr(TDataBits db);
std::string StopBitsToStr(TStopBits sb);
std::string ParityToStr(TParity pr);
std::string FlowControlToStr(TFlowControl fc);

// Falls back to br__9600, not to the first member.
TBaudRate StrToBaudRate(const std::string& str);
// Falls back to db8bits.
TDataBits StrToDataBits(const std::string& str);
// Falls back to sbOne.
TStopBits StrToStopBits(const std::string& str);
// Falls back to pNone.
TParity StrToParity(const std::string& str);
// Falls back to fcNone.
TFlowControl StrToFlowControl(const std::string& str);

// Appends every string of AStrings, first to last, to AList.
void StringArrayToList(QStringList& AList, std::span<const char* const> AStrings);

// The dialog. Its controls carry their names as objectName, so tests and accessibility tools
// find them; they are owned by the dialog. The result is `ResultOK` after OK and `ResultCancel`
// after Cancel or the window frame; Escape does nothing.
class TComSetupFrm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int ResultOK = 1;
  static constexpr int ResultCancel = 2;

  // Builds the layout and fills the lists, the port box from the ports found now.
  explicit TComSetupFrm(QWidget* parent = nullptr);

  // Shows Device in the port box, whether or not an entry matches (the equal entry is selected
  // when there is one), and selects each setting's entry in its list.
  void ShowSettings(const TKestrix& ComPort);
  // The bytes of the port box's text: the name exactly as shown or typed. A name shown from
  // ShowSettings or from the list keeps its own bytes even where they are not valid UTF-8.
  std::string PortName() const;

  // Closing by the window frame ends the dialog with the Cancel result.
  void reject() override;

  QGroupBox* GroupBox1;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QComboBox* ComComboBox1;
  QComboBox* ComComboBox2;
  QComboBox* ComComboBox3;
  QComboBox* ComComboBox4;
  QComboBox* ComComboBox5;
  QComboBox* ComComboBox6;
  QPushButton* Button1;
  QPushButton* Button2;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildLayout();
  void FormCreate();

  // Device as ShowSettings found it, and the text it showed for it.
  std::string FShownDevice;
  QString FShownText;
};

// Runs the dialog for ComPort. On OK: Close, then Device, BaudRate, DataBits, StopBits, Parity
// and FlowControl from the boxes, in that order and through the setters.
void EditComPort(TKestrix* ComPort);
