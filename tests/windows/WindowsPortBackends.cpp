// The ports of a Windows host that the contract suite runs over under scripts/test-windows: the
// model of a driver, which takes the path that real drivers take, and a COM port that Wine maps
// to a pseudo-terminal, which takes the layer's fallback for a driver that cannot wait.
#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/os/PortBackends.h"
#include "tests/windows/DevicePeer.h"
#include "tests/windows/DriverModel.h"

namespace quillet::test {

namespace {

// The far end of a Windows port, whichever device side plays it.
template <typename Side>
class SidePeer : public Peer {
 public:
  template <typename... Arguments>
  explicit SidePeer(std::string name, Arguments&&... arguments)
      : name_(std::move(name)), side_(std::forward<Arguments>(arguments)...) {}
  std::string portName() const override { return name_; }
  void send(const std::string& bytes) override { side_.send(bytes); }
  std::string receive(std::size_t count, int timeoutMs) override {
    return side_.receive(count, timeoutMs);
  }
  void goAway() override { side_.hangUp(); }

 protected:
  std::string name_;
  Side side_;
};

// The model stands in for the driver behind COM50 while the peer lives, and holds the output off
// as a driver does while CTS is off.
class ModelPeer final : public SidePeer<DriverModel> {
 public:
  ModelPeer() : SidePeer("COM50", "COM50") {}
  void holdOff() override { side_.holdOutput(true); }
  void release() override { side_.holdOutput(false); }
};

// The first of the ports that the script bridged; the bridge gives it a fresh pty for each peer.
class WinePtyPeer final : public SidePeer<DevicePeer> {
 public:
  explicit WinePtyPeer(const std::string& port) : SidePeer(port, port) {}
};

// What Wine answers for a Linux terminal that hung up: a call made after, and a read that was
// pending.
constexpr int WineHungUp = ERROR_NOT_READY;
constexpr int WineReadEnded = ERROR_BROKEN_PIPE;

}  // namespace

std::vector<PortBackend> hostPortBackends() {
  std::vector<PortBackend> backends = {
      // The model's lines read as a modem's that is there and ready, whatever the port drives.
      {"Model",
       [] { return std::make_unique<ModelPeer>(); },
       ModemLines::Unanswered,
       {},
       1,
       {{Feature::InputOutlivesLoss,
         "the driver of a device that went answers every call as a bad command, ReadFile and "
         "ClearCommError too, so what it held is lost with the device"}},
       MS_CTS_ON | MS_DSR_ON,
       // Pending I/O of a device that went ends as a general failure, later calls as a bad
       // command, as the drivers of USB adapters answer.
       {ERROR_GEN_FAILURE, ERROR_BAD_COMMAND}},
  };
  const std::vector<std::string> bridged = bridgedPorts();
  if (!bridged.empty()) {
    const std::string port = bridged.front();
    // Wine has no modem lines for a pty, and says so.
    backends.push_back({"WinePty",
                        [port] { return std::make_unique<WinePtyPeer>(port); },
                        ModemLines::Refused,
                        {ERROR_NOT_SUPPORTED},
                        1,
                        {{Feature::HoldOff,
                          "the bridge reads the pty's master whether the test takes the bytes or "
                          "not, so nothing holds the port's output back"},
                         {Feature::InputOutlivesLoss,
                          "the kernel drops a pty's input when its master closes, and Wine counts "
                          "the input there without taking it in"}},
                        0,
                        {WineHungUp, WineReadEnded}});
  }
  return backends;
}

}  // namespace quillet::test
