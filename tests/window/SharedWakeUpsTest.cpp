/*
 * Checks takeDueSoon on a fresh QTimer for each case, first by what it returns and then by whether
 * the timer still runs afterwards.
 */
#include "app/tool/SharedWakeUps.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace quillet::test {
namespace {

// Far apart, so that no slow machine moves a case across its bound.
constexpr int kInterval = 10000;

TEST(SharedWakeUps, ATimerIsTakenOnlyWhenItRunsAndIsDueWithinTheTime) {
  const struct {
    const char* name;
    bool running;
    bool singleShot;
    // In milliseconds: a timer just started has about 10000 left, so 5000 leaves it alone and
    // 20000 takes it.
    int within;
    bool taken;
    bool runsAfter;
  } cases[] = {
      {"not running", false, false, 2 * kInterval, false, false},
      {"due later", true, false, kInterval / 2, false, true},
      {"due soon: started again", true, false, 2 * kInterval, true, true},
      {"a single shot due soon: stopped", true, true, 2 * kInterval, true, false},
  };
  for (const auto& example : cases) {
    SCOPED_TRACE(example.name);
    QTimer timer;
    timer.setInterval(kInterval);
    timer.setSingleShot(example.singleShot);
    if (example.running) {
      timer.start();
    }
    EXPECT_EQ(takeDueSoon(timer, example.within), example.taken);
    // The test runs no event loop, so a single shot found inactive here was stopped by the call,
    // not by its own timeout.
    EXPECT_EQ(timer.isActive(), example.runsAfter);
    if (example.runsAfter) {
      EXPECT_GT(timer.remainingTime(), kInterval / 2);
    }
  }
}

}  // namespace
}  // namespace quillet::test
