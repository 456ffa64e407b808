// The engine over the real backends: pseudo-terminals for opening and line settings, the
// loopback port for the modem lines.
#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/os/Comm_p.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/BedPorts.h"
#include "tests/support/Pty.h"

namespace quillet::test {
namespace {

// Records the status events of one engine.
class RecordedSerial : public ProbeSerial {
 public:
  RecordedSerial() {
    SetOnStatus([this](TBlockSerial*, THookSerialReason reason, const std::string& value) {
      events.emplace_back(reason, value);
    });
  }
  ~RecordedSerial() override { SetOnStatus(nullptr); }
  std::vector<Event> events;
};

// The settings of the terminal at `path`, read through any descriptor this process holds on it
// (the slave keeps its own settings; its master does not mirror them).
termios2 settingsOf(const std::string& path) {
  termios2 settings{};
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) != path)
      continue;
    int fd = std::stoi(entry.path().filename().string());
    if (ioctl(fd, TCGETS2, &settings) == 0)
      return settings;
  }
  ADD_FAILURE() << "no descriptor on " << path;
  return settings;
}

TEST(EngineOnPty, ConfigReachesTheTerminal) {
  struct Case {
    int baud, bits;
    char parity;
    int stop;
    bool hardflow;
    // What the engine reports where the pseudo-terminal holds eight bits without parity.
    std::string notKept;
  };
  const std::vector<Case> table{
      {9600, 8, 'N', SB1, false, ""},
      {56000, 7, 'E', SB2, true, "7 data bits asked, 8 kept; even parity asked, none kept"},
      {115200, 5, 'O', SB1andHalf, false,
       "5 data bits asked, 8 kept; odd parity asked, none kept; 1.5 stop bits asked, 2 kept"},
  };
  const bool keepsFrame = ptyKeepsFrame();
  Pty pty;
  RecordedSerial serial;
  serial.Connect(pty.slavePath());
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  EXPECT_EQ(serial.events, (std::vector<Event>{{HR_Connect, pty.slavePath()}}));
  for (const auto& c : table) {
    serial.Config(c.baud, c.bits, c.parity, c.stop, false, c.hardflow);
    if (keepsFrame || c.notKept.empty()) {
      EXPECT_EQ(serial.LastError(), sOK) << c.baud << " " << serial.LastErrorDesc();
    } else {
      EXPECT_EQ(serial.LastError(), ErrSettingNotTaken) << c.baud;
      EXPECT_EQ(serial.LastErrorDesc(), "Setting not taken by the line: " + c.notKept);
    }
    termios2 line = settingsOf(pty.slavePath());
    EXPECT_EQ(line.c_ospeed, static_cast<speed_t>(c.baud));
    EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.stop != SB1) << c.baud;
    EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, c.hardflow) << c.baud;
  }
  // Settings the line cannot carry are refused and leave the last ones in place.
  serial.Config(9600, 8, 'N', SB1andHalf, false, false);
  EXPECT_EQ(serial.LastError(), EINVAL);
  EXPECT_EQ(settingsOf(pty.slavePath()).c_ospeed, 115200u);
  EXPECT_TRUE(serial.active());
}

TEST(EngineOnPty, APortIsHeldByOneEngine) {
  Pty pty;
  RecordedSerial first;
  first.Connect(pty.slavePath());
  ASSERT_EQ(first.LastError(), sOK) << first.LastErrorDesc();
  RecordedSerial second;
  second.Connect(pty.slavePath());
  EXPECT_EQ(second.LastError(), EBUSY);
  EXPECT_EQ(second.LastErrorDesc(), "Device or resource busy");
  EXPECT_EQ(second.Handle(), os::InvalidHandle);
  EXPECT_TRUE(second.events.empty());
  first.CloseSocket();
  second.Connect(pty.slavePath());
  EXPECT_EQ(second.LastError(), sOK);
}

TEST(EngineOnPty, NamesThatAreNoTerminalAreRefused) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("quillet-names-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "plain";
  std::ofstream(file) << "keep me";
  struct Case {
    std::string name;
    int error;
  };
  const std::vector<Case> table{
      {file.string(), ENOTTY},  {"/dev/null", ENOTTY}, {dir.string(), EISDIR}, {"", ENOENT},
      {"/dev/no-such", ENOENT}, {"COM250", ENOENT},
  };
  for (const auto& c : table) {
    RecordedSerial serial;
    serial.Connect(c.name);
    EXPECT_EQ(serial.LastError(), c.error) << c.name;
    EXPECT_EQ(serial.LastErrorDesc(), os::formatMessage(c.error)) << c.name;
    EXPECT_EQ(serial.Handle(), os::InvalidHandle) << c.name;
    EXPECT_TRUE(serial.events.empty()) << c.name;
  }
  std::ifstream back(file);
  std::string content((std::istreambuf_iterator<char>(back)), {});
  EXPECT_EQ(content, "keep me");
  fs::remove_all(dir);
}

TEST(EngineOnPty, LinesOfATerminalWithoutThemReadFalseWithTheOsCode) {
  Pty pty;
  RecordedSerial serial;
  serial.Connect(pty.slavePath());
  ASSERT_EQ(serial.LastError(), sOK);
  EXPECT_FALSE(serial.GetDSR());
  EXPECT_TRUE(serial.LastError() == ENOTTY || serial.LastError() == EINVAL) << serial.LastError();
  serial.CloseSocket();
  serial.SetTestDSR(true);
  serial.events.clear();
  serial.Connect(pty.slavePath());
  EXPECT_EQ(serial.LastError(), ErrNoDeviceAnswer);
  EXPECT_EQ(serial.Handle(), os::InvalidHandle);
  EXPECT_EQ(serial.events, (std::vector<Event>{{HR_Connect, pty.slavePath()}}));
}

TEST(EngineOnLoop, OutputLinesDriveTheInputLines) {
  const LoopedPort port;
  RecordedSerial serial;
  serial.Connect(port.name());
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  struct Case {
    bool dtr, rts;
  };
  for (const auto& c :
       {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
    serial.SetDTRF(c.dtr);
    serial.SetRTSF(c.rts);
    EXPECT_EQ(serial.GetDSR(), c.dtr);
    EXPECT_EQ(serial.GetCarrier(), port.carrier(c.dtr));
    EXPECT_EQ(serial.GetCTS(), c.rts);
    EXPECT_FALSE(serial.GetRing());
    EXPECT_EQ(serial.LastError(), sOK);
  }
  serial.SetDTRF(true);
  serial.SetTestDSR(true);
  EXPECT_FALSE(serial.PreTestFailing());
  serial.SetTestCTS(true);
  EXPECT_TRUE(serial.PreTestFailing());
  EXPECT_EQ(serial.LastError(), ErrNoDeviceAnswer);
}

// The loopback has no wire to limit it: it keeps every setting a UART can carry.
TEST(EngineOnLoop, KeepsEverySettingItIsGiven) {
  RecordedSerial serial;
  serial.Connect("loop://");
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  struct Case {
    int baud, bits;
    char parity;
    int stop;
    bool softflow, hardflow;
  };
  for (const Case& c :
       {Case{921600, 7, 'E', SB2, false, true}, Case{31250, 5, 'M', SB1andHalf, true, false},
        Case{110, 6, 'S', SB1, true, true}, Case{9600, 8, 'N', SB1, false, false}}) {
    serial.Config(c.baud, c.bits, c.parity, c.stop, c.softflow, c.hardflow);
    EXPECT_EQ(serial.LastError(), sOK) << c.baud << " " << serial.LastErrorDesc();
  }
}

}  // namespace
}  // namespace quillet::test
