// USB adapters pulled out while a program holds their port: QEMU's FTDI FT232, unplugged by the
// host through QEMU's monitor, and a CDC ACM line to the guest's own gadget, disconnected at the
// gadget's controller. A port that is gone ends every wait and receive at once, with its error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "tests/drivers/Bed.h"

namespace bed = quillet::bed;
using namespace std::chrono_literals;

namespace {

struct Adapter {
  const char* name;
  const char* path;
  bool (*unplug)();
  bool (*plug)();
};

// Names the adapter in the test's report, in place of its bytes.
[[maybe_unused]] void PrintTo(const Adapter& adapter, std::ostream* out) {
  *out << adapter.name;
}

constexpr char kUdc[] = "/sys/class/udc/dummy_udc.0/soft_connect";

const Adapter kAdapters[] = {
    {"Ftdi", bed::kFtdi, [] { return bed::askHost("unplug ftdi") == "ok"; },
     [] { return bed::askHost("plug ftdi") == "ok"; }},
    // The gadget's controller does not bring the line back by its own connect: a new gadget does.
    {"Acm", bed::kAcm, [] { return bed::writeFile(kUdc, "disconnect"); },
     [] { return std::system("rmmod g_serial && modprobe g_serial") == 0; }},
};

// Longer than any of these calls takes on a line that is there and silent would be wrong: a
// gone device answers at once, and a guest under emulation takes well under this to say so.
constexpr auto kAtOnce = 1500ms;

class UsbUnplug : public testing::TestWithParam<Adapter> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bed::waitForPath(GetParam().path, true, 15000)) << GetParam().path;
    opened = bed::openPort(GetParam().path);
    ASSERT_EQ(opened->LastError(), sOK) << opened->LastErrorDesc();
  }
  void TearDown() override {
    if (opened)
      opened->CloseSocket();
    if (!bed::waitForPath(GetParam().path, true, 0)) {
      EXPECT_TRUE(GetParam().plug());
      EXPECT_TRUE(bed::waitForPath(GetParam().path, true, 15000))
          << "not back: " << GetParam().path;
    }
  }
  void unplug() {
    ASSERT_TRUE(GetParam().unplug());
    ASSERT_TRUE(bed::waitForPath(GetParam().path, false, 10000)) << "still there";
  }

  bed::SharedPort opened;
};

}  // namespace

TEST_P(UsbUnplug, AWaitWithNoLimitEndsWhenTheAdapterGoes) {
  std::thread pull([this] {
    std::this_thread::sleep_for(500ms);
    unplug();
  });
  const auto start = std::chrono::steady_clock::now();
  const auto wait = bed::runBounded(opened, 10s, [](TBlockSerial& port) {
    EXPECT_FALSE(port.CanRead(-1));
    EXPECT_NE(port.LastError(), sOK);
  });
  pull.join();
  EXPECT_TRUE(wait.ended) << "CanRead(-1) still waited 10 s after it began";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms + 2 * kAtOnce);
}

TEST_P(UsbUnplug, EveryReceiveEndsAtOnceAfterTheAdapterWent) {
  unplug();
  struct Receive {
    const char* call;
    void (*run)(TBlockSerial&);
  };
  const Receive receives[] = {
      {"RecvString(5000)", [](TBlockSerial& p) { p.RecvString(5000); }},
      {"RecvString(5000) again", [](TBlockSerial& p) { p.RecvString(5000); }},
      {"RecvPacket(-1)", [](TBlockSerial& p) { p.RecvPacket(-1); }},
      {"RecvTerminated(-1, LF)", [](TBlockSerial& p) { p.RecvTerminated(-1, "\n"); }},
      {"RecvBufferStr(10, 5000)", [](TBlockSerial& p) { p.RecvBufferStr(10, 5000); }},
      {"CanRead(5000)", [](TBlockSerial& p) { p.CanRead(5000); }},
  };
  for (const Receive& receive : receives) {
    int error = sOK;
    const auto outcome = bed::runBounded(opened, 8s, [&](TBlockSerial& port) {
      receive.run(port);
      error = port.LastError();
    });
    // A call that had to be ended by a close leaves the port closed for the calls after it.
    ASSERT_TRUE(outcome.ended) << receive.call << " never ended";
    EXPECT_LT(outcome.took, kAtOnce) << receive.call;
    EXPECT_NE(error, sOK) << receive.call;
    EXPECT_NE(error, ErrTimeout) << receive.call << " timed out as if the line were silent";
  }
}

INSTANTIATE_TEST_SUITE_P(Usb, UsbUnplug, testing::ValuesIn(kAdapters),
                         [](const auto& adapter) { return std::string(adapter.param.name); });
