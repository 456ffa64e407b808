// Reopening a lost port when its device comes back: the reconnector's waiting and trying with a
// scripted device, then the whole road on a socat pair that is killed and started again on the
// same link names.
#include "app/tool/Reconnector.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "component/Kestrix.h"
#include "engine/Exception.h"
#include "tests/support/SocatPair.h"
#include "tests/support/component/Pump.h"

namespace quillet::test {
namespace {

constexpr const char* kLostPort = "/dev/ttyUSB0";

// A device that is there or not, and opens as its script says.
class ReconnectorTest : public testing::Test {
 protected:
  Reconnector reconnector{[this](const std::string& name) {
                            tried.push_back(name);
                            return open();
                          },
                          [this](const QString& line) { log.append(line); }, nullptr,
                          [this](const std::string&) { return present; }};
  bool present = false;
  std::function<bool()> open = [] { return true; };
  std::vector<std::string> tried;
  QStringList log;
};

TEST_F(ReconnectorTest, WaitsForNothingWhileSwitchedOff) {
  present = true;
  reconnector.deviceLost(kLostPort);
  EXPECT_FALSE(reconnector.waiting());
  pumpFor(Reconnector::kRetryIntervalMs + 200);
  EXPECT_TRUE(tried.empty());
  EXPECT_TRUE(log.isEmpty());
}

TEST_F(ReconnectorTest, TriesOnlyOnceTheDeviceIsBackThenStops) {
  reconnector.setEnabled(true);
  reconnector.deviceLost(kLostPort);
  EXPECT_TRUE(reconnector.waiting());
  EXPECT_EQ(log, QStringList{"Waiting for /dev/ttyUSB0 to come back, to reopen it"});
  pumpFor(2 * Reconnector::kRetryIntervalMs + 200);
  EXPECT_TRUE(tried.empty()) << "a device that is not there must not be tried";

  present = true;
  ASSERT_TRUE(pumpUntil([&] { return !tried.empty(); }));
  EXPECT_EQ(tried, std::vector<std::string>{kLostPort});
  EXPECT_FALSE(reconnector.waiting());
  EXPECT_EQ(log.last(), "Reconnected /dev/ttyUSB0 with the same settings");
}

TEST_F(ReconnectorTest, AFailedTryIsLoggedOnceWithItsReasonAndTriedAgain) {
  // The reason reads as one sentence of the log line, whether it ends in a full stop or not.
  const struct {
    const char* reason;
    const char* logged;
  } cases[] = {
      {"Device or resource busy", "Device or resource busy"},
      {"Permission denied. Ask for membership of the group, then log in again.",
       "Permission denied. Ask for membership of the group, then log in again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    log.clear();
    tried.clear();
    int failures = 2;
    open = [&] {
      if (failures-- > 0) {
        throw Exception(std::string("Could not open device /dev/ttyUSB0\n") + c.reason);
      }
      return true;
    };
    present = true;
    reconnector.setEnabled(true);
    reconnector.deviceLost(kLostPort);
    ASSERT_TRUE(pumpUntil([&] { return !reconnector.waiting(); }));
    EXPECT_EQ(tried.size(), 3u);
    EXPECT_EQ(log, (QStringList{"Waiting for /dev/ttyUSB0 to come back, to reopen it",
                                "/dev/ttyUSB0 is back but did not open yet: Could not open device "
                                "/dev/ttyUSB0: " +
                                    QString::fromLatin1(c.logged) + "; trying again",
                                "Reconnected /dev/ttyUSB0 with the same settings"}));
  }
}

TEST_F(ReconnectorTest, SwitchingOffOrTakingOverEndsTheWait) {
  reconnector.setEnabled(true);
  reconnector.deviceLost(kLostPort);
  reconnector.setEnabled(false);
  EXPECT_FALSE(reconnector.waiting());

  // The owner cancels from inside a try: the user had opened another port meanwhile.
  reconnector.setEnabled(true);
  reconnector.deviceLost(kLostPort);
  present = true;
  open = [&] {
    reconnector.cancel();
    return false;
  };
  ASSERT_TRUE(pumpUntil([&] { return !tried.empty(); }));
  pumpFor(Reconnector::kRetryIntervalMs + 200);
  EXPECT_EQ(tried.size(), 1u);
  EXPECT_EQ(log.size(), 2) << "a cancelled try is no failure to report";
}

// A probe that the test holds until it says whether the server answered.
class HeldProbe {
 public:
  bool operator()(const std::string& name) {
    std::unique_lock lock(mutex_);
    names_.push_back(name);
    changed_.wait(lock, [&] { return answer_.has_value(); });
    const bool answered = *answer_;
    answer_.reset();
    return answered;
  }
  void answer(bool answered) {
    std::lock_guard lock(mutex_);
    answer_ = answered;
    changed_.notify_all();
  }
  std::size_t probes() {
    std::lock_guard lock(mutex_);
    return names_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<bool> answer_;
  std::vector<std::string> names_;
};

TEST_F(ReconnectorTest, WaitsForANetworkPortByAProbeThatTheWindowNeverWaitsFor) {
  auto probe = std::make_shared<HeldProbe>();
  Reconnector network{[this](const std::string& name) {
                        tried.push_back(name);
                        return true;
                      },
                      [this](const QString& line) { log.append(line); }, nullptr,
                      [](const std::string&) { return false; },
                      [probe](const std::string& name) { return (*probe)(name); }};
  network.setEnabled(true);
  network.deviceLost("rfc2217://127.0.0.1:7000");
  EXPECT_TRUE(network.waiting());
  EXPECT_EQ(log, QStringList{"Waiting for rfc2217://127.0.0.1:7000 to come back, to reopen it"});

  // The probe hangs as a connect to a silent server does; the event loop goes on meanwhile.
  ASSERT_TRUE(pumpUntil([&] { return probe->probes() == 1; }));
  pumpFor(3 * Reconnector::kRetryIntervalMs);
  EXPECT_EQ(probe->probes(), 1u) << "one probe at a time";
  EXPECT_TRUE(tried.empty());

  probe->answer(false);
  ASSERT_TRUE(pumpUntil([&] { return probe->probes() == 2; }));
  EXPECT_TRUE(tried.empty()) << "a server that did not answer is not tried";
  probe->answer(true);
  ASSERT_TRUE(pumpUntil([&] { return !tried.empty(); }));
  EXPECT_EQ(tried, std::vector<std::string>{"rfc2217://127.0.0.1:7000"});
  EXPECT_FALSE(network.waiting());
  EXPECT_EQ(log.last(), "Reconnected rfc2217://127.0.0.1:7000 with the same settings");

  // A probe still under way when the wait ends is left to finish on its own.
  network.deviceLost("socket://127.0.0.1:7001");
  ASSERT_TRUE(pumpUntil([&] { return probe->probes() == 3; }));
  network.cancel();
  probe->answer(true);
  pumpFor(Reconnector::kRetryIntervalMs + 200);
  EXPECT_EQ(tried.size(), 1u);
  EXPECT_TRUE(Reconnector::isNetworkPort("socket://localhost:4000"));
  EXPECT_FALSE(Reconnector::isNetworkPort("COM3"));
}

TEST(ReconnectorDevicePresent, LooksForPathsAndTakesOtherNamesAsThere) {
  QTemporaryDir folder;
  const std::string file = folder.filePath("ttyUSB0").toStdString();
  std::ofstream(file) << "";
  const std::string dangling = folder.filePath("by-id-link").toStdString();
  std::filesystem::create_symlink(folder.filePath("gone").toStdString(), dangling);
  const struct {
    std::string name;
    bool present;
  } cases[] = {
      {file, true},          {folder.filePath("ttyUSB1").toStdString(), false},
      {dangling, false},     {"loop://", true},
      {"\\\\.\\COM3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Reconnector::devicePresent(c.name), c.present);
  }
}

// The whole road with socat: the port's device goes when socat is killed and comes back under
// the same link name when it is started again.
TEST(ReconnectOnSocat, ReopensTheSameLinkWithTheSameSettings) {
  SocatPair socat;
  ASSERT_TRUE(socat.start()) << "socat did not make its links";
  TKestrix port;
  port.SetBaudRate(br115200);
  port.SetParity(pEven);
  port.SetDevice(socat.port());
  port.Open();
  ASSERT_TRUE(port.Active());
  QStringList log;
  Reconnector reconnector(
      [&](const std::string& name) {
        port.SetDevice(name);
        port.Open();
        return port.Active();
      },
      [&](const QString& line) { log.append(line); });
  reconnector.setEnabled(true);

  socat.stop();
  port.Close();  // as the window does when the device is lost
  reconnector.deviceLost(socat.port());
  pumpFor(2 * Reconnector::kRetryIntervalMs + 200);
  EXPECT_FALSE(port.Active());

  ASSERT_TRUE(socat.start());
  ASSERT_TRUE(pumpUntil([&] { return port.Active(); }));
  EXPECT_EQ(port.Device(), socat.port());
  EXPECT_EQ(port.BaudRate(), br115200);
  EXPECT_EQ(port.Parity(), pEven);
  EXPECT_EQ(log.last(),
            QString::fromStdString("Reconnected " + socat.port() + " with the same settings"));

  // The reopened port is the new device: what its far side sends arrives.
  const int device = ::open(socat.device().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(device, 0);
  ASSERT_EQ(::write(device, "back\r\n", 6), 6);
  std::string received;
  EXPECT_TRUE(pumpUntil([&] {
    received += port.ReadData();
    return received == "back\r\n";
  })) << received;
  ::close(device);
  port.Close();
}

}  // namespace
}  // namespace quillet::test
