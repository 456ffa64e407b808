// The line errors that a driver counts, as the window tells them: what moved, once, in the status
// log, and nothing from a port that keeps no counts.
#include <gtest/gtest.h>

#include "app/tool/LineErrorWatch.h"
#include "tests/support/FakeDevice.h"
#include "tests/support/Pty.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

TEST(LineErrorWatch, TellsEachCountThatMovedOnce) {
  LineErrorWatch watch;
  EXPECT_TRUE(watch.moved({}).isEmpty());
  EXPECT_EQ(watch.moved({1, 250370, 0, 0, 1}),
            QStringList({"Line error: overrun, 1 byte lost in the UART",
                         "Line error: buffer overrun, 250370 bytes lost in the driver",
                         "Break received"}));
  EXPECT_TRUE(watch.moved({1, 250370, 0, 0, 1}).isEmpty()) << "nothing moved since";
  EXPECT_EQ(
      watch.moved({1, 250370, 2, 3, 4}),
      QStringList({"Line error: 2 bytes with a wrong parity bit",
                   "Line error: 3 bytes without a stop bit (framing)", "Break received, 3 times"}));
  // A driver that started its counts again counts from zero; a new open does so too.
  EXPECT_EQ(watch.moved({0, 5, 0, 0, 0}),
            QStringList({"Line error: buffer overrun, 5 bytes lost in the driver"}));
  watch.reset();
  EXPECT_EQ(watch.moved({0, 0, 0, 0, 1}), QStringList({"Break received"}));
}

using WindowLineErrors = WindowTest;

TEST_F(WindowLineErrors, LogsWhatTheDriverCountedAsItMoves) {
  FakeBackend backend;
  auto device = backend.add("fake://uart");
  openPort("fake://uart");
  device->countLineErrors({0, 4096, 0, 0, 0});
  ASSERT_TRUE(pumpUntil([&] {
    return logLines().contains("Line error: buffer overrun, 4096 bytes lost in the driver");
  })) << logLines().join(u'\n').toStdString();
  device->countLineErrors({0, 0, 0, 0, 1});
  ASSERT_TRUE(pumpUntil([&] { return logLines().last() == "Break received"; }));
  pumpFor(300);
  EXPECT_EQ(logLines().count("Break received"), 1) << "told once";
}

TEST_F(WindowLineErrors, APortThatKeepsNoCountsLogsNothingOfThem) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  pumpFor(300);
  for (const QString& line : logLines())
    EXPECT_FALSE(line.startsWith("Line error")) << line.toStdString();
}

}  // namespace
}  // namespace quillet::test
