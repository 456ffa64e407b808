// What a remote port owes its caller whatever its server sends: each call ends within its own
// limit, and the close ends. Header-only, for the tests of every platform's remote port.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "engine/BlockSerial.h"

namespace quillet::test {

// Settings, counts, a wait, a setting the server never answers, and the close, on a port whose
// server keeps it busy: none is held up.
inline void expectCallsStayBounded(TBlockSerial& serial) {
  using std::chrono::milliseconds;
  const auto timed = [](auto call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  };
  EXPECT_LT(timed([&] { serial.GetCommState(); }), milliseconds(500));
  EXPECT_LT(timed([&] { EXPECT_EQ(serial.WaitingData(), 0); }), milliseconds(500));
  EXPECT_LT(timed([&] { EXPECT_FALSE(serial.CanRead(100)); }), milliseconds(700));
  // The server answers no setting: the wait for it ends at its limit.
  EXPECT_LT(timed([&] { serial.Config(9600, 8, 'N', SB1, false, false); }), milliseconds(1200));
  EXPECT_NE(serial.LastError(), sOK);
  EXPECT_LT(timed([&] { serial.CloseSocket(); }), std::chrono::seconds(2));
}

}  // namespace quillet::test
