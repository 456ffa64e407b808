// The window on ports served over the network: the port box and the setup dialog take
// rfc2217:// and socket:// names as they take a local port, and every control works on them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

#include "app/view/ReceivedView.h"
#include "app/window/MainWindow.h"
#include "component/Kestrix.h"
#include "component/SetupDialog.h"
#include "tests/support/Pty.h"
#include "tests/support/remote/Servers.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

class RemoteWindow : public WindowTest {
 protected:
  QString name(const std::string& url) { return QString::fromStdString(url); }
};

// pyserial's loopback sends back what is sent and ties CTS to RTS, DSR to DTR.
TEST_F(RemoteWindow, DrivesEveryControlOnAnRfc2217Loopback) {
  PyserialServer server;
  openPort(name(server.url()));
  window->Esend->setText(QStringLiteral("AT"));
  click(window->bsendcr);
  EXPECT_TRUE(pumpUntil([&] { return window->Mhexreceived->plainText() == "41 54 0D 0A "; }));
  EXPECT_EQ(window->Mreceived->plainText(), "AT\n");

  EXPECT_TRUE(pumpUntil([&] { return painted(window->eCTSstatus) == red(); }));
  EXPECT_TRUE(pumpUntil([&] { return painted(window->eDSRstatus) == red(); }));
  click(window->bRTStoggle);
  EXPECT_TRUE(pumpUntil([&] { return painted(window->eCTSstatus) == grey(); }));
  EXPECT_EQ(painted(window->eRTSstatus), grey());
  click(window->BDTRtoggle);
  EXPECT_TRUE(pumpUntil([&] { return painted(window->eDSRstatus) == grey(); }));
  EXPECT_EQ(painted(window->EDTRstatus), grey());
  EXPECT_EQ(painted(window->eRIstatus), grey());

  click(window->BClose);
  EXPECT_FALSE(window->Serial->Active());
}

// ser2net in front of a terminal the test plays; the name comes through the setup dialog.
TEST_F(RemoteWindow, OpensAPortNamedInTheSetupDialog) {
  Pty pty;
  for (auto accepter : {Ser2net::Accepter::Rfc2217, Ser2net::Accepter::Raw}) {
    Ser2net server(accepter, pty.slavePath());
    {
      DialogAnswerer answerer([&](QDialog* dialog) {
        auto* setup = qobject_cast<TComSetupFrm*>(dialog);
        ASSERT_NE(setup, nullptr);
        setup->ComComboBox1->setEditText(name(server.url()));
        click(setup->Button1);
      });
      click(window->BPortSettings);
      ASSERT_EQ(answerer.answered().size(), 1u);
    }
    reactivate();
    EXPECT_EQ(window->Eselectcomport->text(), name(server.url()));
    click(window->BOpen);
    ASSERT_TRUE(window->Serial->Active()) << server.url();
    window->Esend->setText(QStringLiteral("ping"));
    click(window->BSend);
    EXPECT_EQ(pty.receive(4), "ping");
    pty.send("pong\xFF");
    EXPECT_TRUE(pumpUntil([&] { return window->Mhexreceived->plainText() == "70 6F 6E 67 FF "; }));
    click(window->BClose);
    click(window->bclearreceived);
  }
}

// A server that goes while the port is open is a lost device, as an unplugged adapter is: the
// window says so and goes to the closed state.
TEST_F(RemoteWindow, AServerKilledWhileOpenIsReportedAsALostPort) {
  PyserialServer server;
  const QString url = name(server.url());
  openPort(url);
  server.kill();
  ASSERT_TRUE(pumpUntil([&] { return !window->Serial->Active(); }));
  EXPECT_EQ(statusText(), "Port " + url + " lost");
  // The loss, then the close that follows from it.
  const QStringList lines = logLines();
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[lines.size() - 2].startsWith("Port " + url + " lost: "))
      << lines.join(u'\n').toStdString();
  EXPECT_EQ(lines.last(), "Port " + url + " closed");
  EXPECT_FALSE(window->Tstatus->isActive());
}

}  // namespace
}  // namespace quillet::test
