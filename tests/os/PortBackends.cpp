/*
 * Builds the table of backends that a parameterised suite runs over and does the transfers their
 * peers need. Each entry's start function makes a new peer, either one that scripts a fake device
 * or a SelfPeer that writes and reads the port it was attached to, so attach has to come before
 * send or receive. SelfPeer goes through writeToPort and readFromPort, which issue overlapped
 * calls and collect a pending one before its local record goes out of scope.
 */
#include "tests/os/PortBackends.h"

#include <chrono>
#include <thread>
#include <utility>

#include "engine/os/Comm_p.h"
#include "tests/support/FakeDevice.h"

namespace quillet::test {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The test double: the test plays the device through its script.
class FakePeer final : public Peer {
 public:
  std::string portName() const override { return name_; }
  void send(const std::string& bytes) override { device_->pushInput(bytes); }
  // Polls about every millisecond until the count or the deadline is reached. The first take comes
  // before the clock is looked at, so a time-out of 0 still returns what was already written.
  std::string receive(std::size_t count, int timeoutMs) override {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    std::string got = device_->takeWritten();
    while (got.size() < count && SteadyClock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      got += device_->takeWritten();
    }
    return got;
  }
  void holdOff() override { device_->holdWrites(true); }
  void release() override { device_->holdWrites(false); }
  void goAway() override { device_->hangUp(); }
  void raiseInputLines(std::uint32_t msBits) override { device_->setModemStatus(msBits); }
  std::uint32_t seenOutputLines() const override {
    return (device_->rts() ? os::MsCtsOn : 0) | (device_->dtr() ? os::MsDsrOn : 0);
  }

 private:
  // Declaration order matters: device_ is made from backend_ and name_, so both have to be
  // initialised before it.
  const std::string name_ = "fake://contract";
  FakeBackend backend_;
  std::shared_ptr<FakeDevice> device_ = backend_.add(name_);
};

// More than the loopback plug holds.
constexpr std::uint32_t kLoopHeldOff = 2 << 20;

}  // namespace

std::vector<PortBackend> portBackends() {
  std::vector<PortBackend> backends = {
      {"Fake",
       [] { return std::make_unique<FakePeer>(); },
       ModemLines::Scripted,
       {},
       1,
       {{Feature::EmptyOutputHolds,
         "the script decides when the output empties: only releasing held writes does"}}},
      {"Loop",
       [] { return std::make_unique<SelfPeer>("loop://"); },
       ModemLines::Wired,
       {},
       kLoopHeldOff,
       {{Feature::GoAway, "the plug has no far end to lose"}}},
  };
  for (PortBackend& backend : hostPortBackends())
    backends.push_back(std::move(backend));
  return backends;
}

void SelfPeer::send(const std::string& bytes) {
  writeToPort(port_, bytes);
}

std::string SelfPeer::receive(std::size_t count, int timeoutMs) {
  return readFromPort(port_, count, static_cast<std::uint32_t>(timeoutMs));
}

bool writeToPort(os::Handle port, const std::string& bytes) {
  const auto length = static_cast<std::uint32_t>(bytes.size());
  os::Overlapped record{};
  std::uint32_t count = 0;
  if (os::writeFile(port, bytes.data(), length, count, record))
    return count == length;
  // This wait has no time limit: when the bytes exceed the port's room, something else has to be
  // taking them meanwhile.
  return os::getLastError() == os::ErrorIoPending &&
         os::getOverlappedResult(port, record, count, true) && count == length;
}

std::string readFromPort(os::Handle port, std::size_t count, std::uint32_t timeoutMs) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  std::string got(count, '\0');
  std::size_t have = 0;
  bool ended = false;
  while (have < count && !ended) {
    os::Overlapped record{};
    std::uint32_t moved = 0;
    const auto wanted = static_cast<std::uint32_t>(count - have);
    if (os::readFile(port, got.data() + have, wanted, moved, record)) {
      have += moved;
      continue;
    }
    if (os::getLastError() != os::ErrorIoPending)
      break;
    // Clamped at zero because a deadline already past would give a negative count, which turns
    // into a huge time-out as an unsigned value.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - SteadyClock::now(), SteadyClock::duration::zero()));
    // A read that did not complete in time is ended, keeping the bytes it holds.
    if (os::waitForSingleObject(port, static_cast<std::uint32_t>(left.count())) !=
        os::WaitObject0) {
      os::purgeComm(port, os::PurgeRxAbort);
      ended = true;
    }
    // The call stands left of || so that it runs even when ended is already true, since the
    // aborted read still has to be collected. With count 4 and 2 bytes in at the deadline, it
    // fails with moved at 2, and got is cut to those 2 bytes.
    ended = !os::getOverlappedResult(port, record, moved, true) || ended;
    have += moved;
  }
  got.resize(have);
  return got;
}

}  // namespace quillet::test
