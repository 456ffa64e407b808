// What a person meets using the window: the message boxes that come and go over it, and what
// they leave behind.
#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include <functional>

#include "app/ReceivedView.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

using WindowReview = WindowTest;

// A message box is not a window that takes the active role from the main window: once it is
// answered, the received views and the DTR and RTS states asked for are as they were.
TEST_F(WindowReview, MessageBoxesLeaveTheViewsAndFlagsAlone) {
  QFile::remove(QCoreApplication::applicationDirPath() + "/Quillet.html");
  openPort(QStringLiteral("loop://"));
  window->Esend->setText(QStringLiteral("hi"));
  click(window->BSend);
  ASSERT_TRUE(pumpUntil([&] { return window->Mhexreceived->plainText() == "68 69 "; }));
  struct Case {
    const char* what;
    std::function<void()> show;
  };
  const Case cases[] = {
      {"About button", [&] { click(window->babout); }},
      {"About menu item", [&] { trigger(window->mabout); }},
      {"Help with the page missing", [&] { trigger(window->mhelp); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      DialogAnswerer answerer;
      c.show();
      ASSERT_EQ(answerer.answered().size(), 1u);
    }
    reactivate();
    EXPECT_EQ(window->Mreceived->plainText(), "hi");
    EXPECT_EQ(window->Mhexreceived->plainText(), "68 69 ");
    EXPECT_TRUE(DTRSet && RTSSet);
  }
  // The error dialog of a failed open leaves the views alone too.
  click(window->BClose);
  window->Eselectcomport->setText(QStringLiteral("/dev/quillet-no-such-port"));
  {
    DialogAnswerer answerer;
    click(window->BOpen);
    ASSERT_EQ(answerer.answered().size(), 1u);
  }
  reactivate();
  EXPECT_EQ(window->Mreceived->plainText(), "hi");
  EXPECT_EQ(window->Mhexreceived->plainText(), "68 69 ");
}

}  // namespace
}  // namespace quillet::test
