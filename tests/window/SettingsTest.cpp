// The settings remembered between runs: what one window chose, the next one starts with; a
// damaged settings file gives the defaults and a message.
#include <QAction>
#include <QFile>
#include <QLineEdit>

#include "app/RememberedSettings.h"
#include "tests/support/Pty.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

class WindowSettings : public WindowTest {
 protected:
  // The program ends and starts again.
  void restart() {
    window.reset();
    window = std::make_unique<TFMquillet>();
    window->show();
    ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
  }
};

TEST_F(WindowSettings, TheNextRunStartsWithThePortLineSettingsAndMenuChoicesOfThisOne) {
  openPort(QStringLiteral("loop://"));
  window->Serial->SetBaudRate(br115200);
  window->Serial->SetParity(pEven);
  trigger(window->mviewbytes);
  trigger(window->mviewcontrols);
  trigger(window->mendingcr);
  trigger(window->mhexinput);
  restart();
  EXPECT_EQ(window->Serial->BaudRate(), br115200);
  EXPECT_EQ(window->Serial->Parity(), pEven);
  EXPECT_TRUE(window->mviewbytes->isChecked());
  EXPECT_TRUE(window->mviewcontrols->isChecked());
  EXPECT_TRUE(window->mendingcr->isChecked());
  EXPECT_TRUE(window->mhexinput->isChecked());
  // The port edit starts empty, as always, with the last port as its hint.
  EXPECT_TRUE(window->Eselectcomport->text().isEmpty());
  EXPECT_EQ(window->Eselectcomport->placeholderText(), "last: loop://");

  // The Send menu's choices act: hex input, with CR added by Send.
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  window->Esend->setText(QStringLiteral("41 54"));
  click(window->BSend);
  EXPECT_EQ(pty.receive(3), "AT\r");
}

TEST_F(WindowSettings, ADamagedFileGivesTheDefaultsAndSaysSo) {
  window.reset();
  QFile file(quillet::RememberedSettings::path());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[port]\nbaudRate=fast\nparity=99\n[view]\nencoding=1\n\x01\xff[[=\n");
  file.close();
  DialogAnswerer answerer;
  window = std::make_unique<TFMquillet>();
  window->show();
  ASSERT_TRUE(pumpUntil([&] { return answerer.answered().size() == 1; }));
  EXPECT_EQ(answerer.answered().front().text,
            "The settings in " + quillet::RememberedSettings::path() +
                " could not all be read; Quillet uses its defaults for what it could not read.");
  EXPECT_EQ(window->Serial->BaudRate(), br__9600);
  EXPECT_EQ(window->Serial->Parity(), pNone);
  // What could be read is taken.
  EXPECT_TRUE(window->mviewbytes->isChecked());
}

}  // namespace
}  // namespace quillet::test
