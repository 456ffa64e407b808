// The port setup dialog of a `TKestrix`. The display texts of the line settings that it shows
// are in component/SettingTexts.h.
//
// `EditComPort` shows the dialog modally for one component: the port box lists the ports found
// on this machine and accepts any typed name; the five lists offer the line settings. OK closes
// the component's port and writes the choice back through its properties; Cancel or the window
// frame leaves the component untouched. The dialog lives only inside that one call.
#pragma once

#include <QDialog>
#include <QStringList>

#include <array>
#include <span>
#include <string>

#include "component/Kestrix.h"
#include "component/SettingTexts.h"

class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QShowEvent;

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
