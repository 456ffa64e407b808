// The kernel's output queue is asked only while it may hold bytes: once it reported empty it
// stays empty until our next write, which must make the next count ask again.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/os/linux/FdDevice_p.h"

namespace quillet::test {
namespace {

// A device over a pipe whose kernel output queue the test scripts.
class ScriptedQueue final : public os::FdDevice {
 public:
  ScriptedQueue(int readEnd, int writeEnd) : FdDevice(readEnd, writeEnd) {}

  std::uint32_t queued = 0;

 protected:
  bool kernelOutQueue(std::uint32_t& bytes) override {
    bytes = queued;
    return true;
  }
  bool readState(os::Dcb&) override { return true; }
  bool applyState(const os::Dcb&) override { return true; }
  bool modemStatus(std::uint32_t& status) override {
    status = 0;
    return true;
  }
  bool driveDtr(bool) override { return true; }
  bool driveRts(bool) override { return true; }
  bool setBreak(bool) override { return true; }
  bool lineErrors(std::uint32_t& errors) override {
    errors = 0;
    return true;
  }
  bool discardInput() override { return true; }
  bool discardOutput() override { return true; }
};

std::uint32_t outQueue(ScriptedQueue& device) {
  std::uint32_t errors = 0;
  os::ComStat status{};
  EXPECT_TRUE(device.clearCommError(errors, &status));
  return status.cbOutQue;
}

TEST(OutQueue, AnEmptyQueueCountsAgainAfterAWrite) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  ScriptedQueue device(ends[0], ends[1]);

  // Bytes in the queue go out on their own.
  device.queued = 5;
  EXPECT_EQ(outQueue(device), 5u);
  device.queued = 0;
  EXPECT_EQ(outQueue(device), 0u);
  EXPECT_TRUE(device.flushFileBuffers(100));

  os::Overlapped record{};
  std::uint32_t count = 0;
  ASSERT_TRUE(device.writeFile("abc", 3, count, record));
  device.queued = 3;
  EXPECT_EQ(outQueue(device), 3u);
  EXPECT_FALSE(device.flushFileBuffers(20));
  EXPECT_TRUE(device.close());
}

}  // namespace
}  // namespace quillet::test
