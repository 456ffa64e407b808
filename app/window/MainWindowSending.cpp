// The tool's own, beside the window's form, for sending: the Send menu (the line ending of Send,
// hex input, a file), Enter in the send edit, the lines sent walked with Up and Down, and the
// counts of bytes received and sent.
#include <QAction>
#include <QActionGroup>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

#include "app/tool/MessageBox.h"
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "app/window/MenuItems.h"

void TFMquillet::CreateSendMenu() {
  MenuSend = quillet::insertMenu(MainMenu, Menuhelp, "MenuSend", QStringLiteral("&Send"));
  MenuLineEnding = MenuSend->addMenu(QStringLiteral("Line &Ending of Send"));
  MenuLineEnding->setObjectName(QStringLiteral("MenuLineEnding"));
  auto* endings = new QActionGroup(MenuLineEnding);
  const auto ending = [&](const char* name, const char* text, quillet::LineEnding value) {
    QAction* action = quillet::addItem(MenuLineEnding, name, QString::fromLatin1(text));
    action->setCheckable(true);
    endings->addAction(action);
    // On a tick of its own as on one that the remembered settings give.
    connect(action, &QAction::toggled, this, [this, value](bool chosen) {
      if (chosen) {
        sendEnding_ = value;
      }
    });
    return action;
  };
  mendingnone = ending("mendingnone", "&None", quillet::LineEnding::None);
  mendingcr = ending("mendingcr", "&CR", quillet::LineEnding::CR);
  mendinglf = ending("mendinglf", "&LF", quillet::LineEnding::LF);
  mendingcrlf = ending("mendingcrlf", "C&R LF", quillet::LineEnding::CRLF);
  mendingnone->setChecked(true);
  mhexinput = quillet::addItem(MenuSend, "mhexinput", QStringLiteral("&Hex Input"));
  mhexinput->setCheckable(true);
  MenuSend->addSeparator();
  msendfile = quillet::addItem(MenuSend, "msendfile", QStringLiteral("Send &File\u2026"));
  connect(msendfile, &QAction::triggered, this,
          [this] { quillet::Application::runGuarded([this] { SendFileClick(); }); });
  connect(Esend, &QLineEdit::returnPressed, this,
          [this] { quillet::Application::runGuarded([this] { BSendClick(Esend); }); });
  Esend->installEventFilter(this);
  lcounters = new QLabel(StatusBar);
  lcounters->setObjectName(QStringLiteral("lcounters"));
  // At a size of its own (see `ShowCounters`), so that a new count is no new layout of the
  // status bar; its text stays at the right end, where the status log shows through the room
  // left of it.
  lcounters->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  StatusBar->addPermanentWidget(lcounters);
  // Counted at every data call, shown five times a second: redrawing the status bar at each of
  // a fast device's data calls would cost more than the views.
  counters_.setSingleShot(true);
  counters_.setInterval(200);
  connect(&counters_, &QTimer::timeout, this, &TFMquillet::ShowCounters);
  ShowCounters();
}

void TFMquillet::SendTyped(const std::string& ending) {
  const QString typed = Esend->text();
  std::string bytes = typed.toStdString();
  if (mhexinput->isChecked()) {
    const quillet::HexEntry entry = quillet::parseHexEntry(typed);
    if (!entry.bytes) {
      quillet::showMessageBox(QMessageBox::Warning, entry.problem, this);
      return;
    }
    bytes = *entry.bytes;
  }
  history_.add(typed);
  SendBytes(bytes + ending);
}

void TFMquillet::SendBytes(const std::string& bytes) {
  // A send that the device holds off handles the window's events until it ends: the counters
  // show meanwhile what has gone and what waits.
  CountersChanged();
  Serial->WriteData(bytes);
  CountersChanged();
}

void TFMquillet::SendFileClick() {
  if (!OpenPort) {
    quillet::showMessageBox(QMessageBox::Information,
                            QStringLiteral("Open a port before sending a file."), this);
    return;
  }
  QFileDialog dialog(this, QStringLiteral("Send File"));
  dialog.setObjectName(QStringLiteral("sendFileDialog"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return;
  }
  QFile file(dialog.selectedFiles().front());
  if (!file.open(QIODevice::ReadOnly)) {
    quillet::showMessageBox(
        QMessageBox::Warning,
        QStringLiteral("Could not read %1: %2").arg(file.fileName(), file.errorString()), this);
    return;
  }
  const QByteArray contents = file.readAll();
  const std::uint64_t before = Serial->BytesSent();
  SendBytes(contents.toStdString());
  // A close, or the device going, may end the send before the port took the whole file.
  const auto taken = std::min<std::uint64_t>(Serial->BytesSent() - before, contents.size());
  LogLine(taken == static_cast<std::uint64_t>(contents.size())
              ? QStringLiteral("Sent %1 bytes from %2").arg(contents.size()).arg(file.fileName())
              : QStringLiteral("Sent %1 of %2 bytes from %3")
                    .arg(taken)
                    .arg(contents.size())
                    .arg(file.fileName()));
}

bool TFMquillet::WalkHistory(int key) {
  if (key == Qt::Key_Up) {
    Esend->setText(history_.older(Esend->text()));
    return true;
  }
  if (key == Qt::Key_Down) {
    Esend->setText(history_.newer());
    return true;
  }
  return false;
}

void TFMquillet::CountersChanged() {
  if (!counters_.isActive()) {
    counters_.start();
  }
}

void TFMquillet::ShowCounters() {
  // Sent is what the port took: bytes that a device holds off wait, and are named apart.
  QString text =
      QStringLiteral("Received %1 B  Sent %2 B").arg(received_count_).arg(Serial->BytesSent());
  if (const std::size_t held = Serial->UnsentBytes(); held > 0) {
    text += QStringLiteral("  Send held: %1 B waiting").arg(quillet::groupedCount(held));
    // The send goes on under the window's events: show it again while it waits.
    CountersChanged();
  }
  lcounters->setText(text);
  // Sized again only when the counts outgrow it, with room for four more digits: the counts
  // only grow, and a digit's width is every digit's.
  if (lcounters->text().size() > counters_room_) {
    const QSize fits = lcounters->sizeHint();
    const int room = lcounters->fontMetrics().horizontalAdvance(QStringLiteral("0000"));
    lcounters->setFixedSize(fits.width() + room, fits.height());
    counters_room_ = lcounters->text().size() + 4;
  }
}
