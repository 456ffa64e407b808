#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/os/Device_p.h"
#include "tests/os/PortTest.h"
#include "tests/support/Pty.h"

namespace os = quillet::os;

namespace {

using os_test::configuredDcb;
using os_test::configuredFlags;
using os_test::Owned;
using os_test::sameDcb;
using testing_support::Pty;

// The settings of the slave side, read through the master as the device sees them.
termios2 deviceSettings(const Pty& pty) {
  termios2 settings{};
  EXPECT_EQ(::ioctl(pty.master(), TCGETS2, &settings), 0);
  return settings;
}

// Newer kernels hold every pseudo-terminal at 8 data bits without parity, whatever is asked.
bool ptyKeepsFrame() {
  Pty pty;
  termios2 settings = deviceSettings(pty);
  settings.c_cflag = (settings.c_cflag & ~CSIZE) | CS7 | PARENB;
  ::ioctl(pty.master(), TCSETS2, &settings);
  termios2 kept = deviceSettings(pty);
  return (kept.c_cflag & (CSIZE | PARENB)) == static_cast<tcflag_t>(CS7 | PARENB);
}

TEST(PosixPath, ComNamesStandForTtyS) {
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\.\\COM1", "/dev/ttyS0"},
      {"\\\\.\\COM12", "/dev/ttyS11"},
      {"\\\\.\\COM0", "/dev/ttyS-1"},
      {"\\\\.\\COM-1", "/dev/ttyS-2"},
      {"\\\\.\\COM", "\\\\.\\COM"},
      {"\\\\.\\COM1x", "\\\\.\\COM1x"},
      {"\\\\.\\COM99999999999999999999", "\\\\.\\COM99999999999999999999"},
      {"COM1", "COM1"},
      {"/dev/serial/by-id/usb-x", "/dev/serial/by-id/usb-x"},
      {"", ""},
  };
  for (const auto& [name, path] : cases)
    EXPECT_EQ(os::posixPathFor(name), path) << name;
}

class PosixOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("quillet-os-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

TEST_F(PosixOpen, RefusesWhatIsNoFreePort) {
  Pty pty;
  Owned holder(os::createFile(pty.slavePath()));
  ASSERT_TRUE(holder.valid());
  const std::string file = (folder_ / "plain.txt").string();
  std::ofstream(file) << "keep";
  const std::string link = (folder_ / "link").string();
  std::filesystem::create_symlink(file, link);

  struct Case {
    const char* what;
    std::string name;
    int error;
  };
  const Case cases[] = {
      {"empty name", "", ENOENT},
      {"missing path", (folder_ / "absent").string(), ENOENT},
      {"directory", folder_.string(), EISDIR},
      {"regular file", file, ENOTTY},
      {"link to a regular file", link, ENOTTY},
      {"/dev/null", "/dev/null", ENOTTY},
      {"NUL inside the name", std::string("/dev/null\0x", 11), EINVAL},
      {"port held by another open", pty.slavePath(), EBUSY},
  };
  for (const Case& c : cases) {
    os::setLastError(0);
    Owned port(os::createFile(c.name));
    EXPECT_FALSE(port.valid()) << c.what;
    EXPECT_EQ(os::getLastError(), c.error) << c.what;
  }
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep");
}

TEST_F(PosixOpen, PortIsFreeAgainAfterCloseAndOpensThroughLinks) {
  Pty pty;
  const std::string link = (folder_ / "by-id").string();
  std::filesystem::create_symlink(pty.slavePath(), link);
  for (int round = 0; round < 3; ++round) {
    Owned port(os::createFile(round == 1 ? link : pty.slavePath()));
    ASSERT_TRUE(port.valid()) << "round " << round << " error " << os::getLastError();
  }
}

TEST(PosixSettings, OpenMakesTheLineRawAndKeepsTheRate) {
  Pty pty;
  termios2 before = deviceSettings(pty);
  Owned port(os::createFile(pty.slavePath()));
  ASSERT_TRUE(port.valid());
  termios2 after = deviceSettings(pty);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(after.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(after.c_cc[VMIN], 0);
  EXPECT_EQ(after.c_cc[VTIME], 0);
  EXPECT_EQ(after.c_ospeed, before.c_ospeed);

  os::Dcb dcb{};
  ASSERT_TRUE(os::getCommState(port.get(), dcb));
  EXPECT_EQ(dcb.BaudRate, before.c_ospeed);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.DCBlength, 0u);
  EXPECT_EQ(dcb.XonLim, 0);
  EXPECT_EQ(dcb.Flags, 0u);
}

TEST(PosixSettings, BlockReachesTheTerminal) {
  struct Case {
    const char* what;
    std::uint32_t baud;
    std::uint8_t size, parity, stop;
    std::uint32_t flags;
    tcflag_t cflag;  // expected within CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS
    tcflag_t iflag;  // expected within IXON | IXOFF | INPCK
  };
  const std::uint32_t hardwareFlow = os::dcb::Binary | os::dcb::OutxCtsFlow |
                                     os::dcb::DtrControlEnable | os::dcb::RtsControlHandshake;
  const Case cases[] = {
      {"56000 7E2", 56000, 7, 2, 2, configuredFlags | os::dcb::ParityCheck, CS7 | CSTOPB | PARENB,
       INPCK},
      {"mark", 9600, 8, 3, 0, configuredFlags, CS8 | PARENB | PARODD | CMSPAR, 0},
      {"space", 9600, 8, 4, 0, configuredFlags, CS8 | PARENB | CMSPAR, 0},
      {"odd 1.5 stop", 300, 5, 1, 1, configuredFlags, CS5 | CSTOPB | PARENB | PARODD, 0},
      {"hardware flow", 115200, 8, 0, 0, hardwareFlow, CS8 | CRTSCTS, 0},
      {"software flow", 921600, 6, 0, 2, configuredFlags | os::dcb::OutX | os::dcb::InX,
       CS6 | CSTOPB, IXON | IXOFF},
  };
  const bool keepsFrame = ptyKeepsFrame();
  const tcflag_t frame =
      keepsFrame ? CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS : CSTOPB | CRTSCTS;
  Pty pty;
  Owned port(os::createFile(pty.slavePath()));
  ASSERT_TRUE(port.valid());
  for (const Case& c : cases) {
    os::Dcb dcb = configuredDcb();
    dcb.BaudRate = c.baud;
    dcb.ByteSize = c.size;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stop;
    dcb.Flags = c.flags;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.EvtChar = 'e';
    dcb.wReserved1 = 0xBEEF;
    // Devices without modem lines cannot be made to drive DTR and RTS; that is no failure.
    ASSERT_TRUE(os::setCommState(port.get(), dcb)) << c.what << " " << os::getLastError();
    termios2 settings = deviceSettings(pty);
    EXPECT_EQ(settings.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER)) << c.what;
    EXPECT_EQ(settings.c_ospeed, c.baud) << c.what;
    EXPECT_EQ(settings.c_cflag & frame, c.cflag & frame) << c.what;
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | INPCK), c.iflag) << c.what;
    EXPECT_EQ(settings.c_cc[VSTART], 0x11) << c.what;
    EXPECT_EQ(settings.c_cc[VSTOP], 0x13) << c.what;

    // What the driver holds is what is reported.
    os::Dcb expected = dcb;
    if (!keepsFrame) {
      expected.ByteSize = 8;
      expected.Parity = 0;
      expected.StopBits = dcb.StopBits == 0 ? 0 : 2;
    }
    os::Dcb back{};
    ASSERT_TRUE(os::getCommState(port.get(), back));
    EXPECT_TRUE(sameDcb(back, expected)) << c.what;
  }
}

TEST(PosixSettings, RefusedBlockChangesNothing) {
  Pty pty;
  Owned port(os::createFile(pty.slavePath()));
  ASSERT_TRUE(port.valid());
  os::Dcb good = configuredDcb();
  good.BaudRate = 38400;
  ASSERT_TRUE(os::setCommState(port.get(), good));
  const termios2 before = deviceSettings(pty);

  struct Case {
    const char* what;
    void (*spoil)(os::Dcb&);
  };
  const Case cases[] = {
      {"baud 0", [](os::Dcb& d) { d.BaudRate = 0; }},
      {"4 data bits", [](os::Dcb& d) { d.ByteSize = 4; }},
      {"9 data bits", [](os::Dcb& d) { d.ByteSize = 9; }},
      {"stop code 3", [](os::Dcb& d) { d.StopBits = 3; }},
      {"1.5 stop bits with 7 data bits", [](os::Dcb& d) { d.StopBits = 1, d.ByteSize = 7; }},
      {"2 stop bits with 5 data bits", [](os::Dcb& d) { d.StopBits = 2, d.ByteSize = 5; }},
      {"parity 5", [](os::Dcb& d) { d.Parity = 5; }},
  };
  for (const Case& c : cases) {
    os::Dcb bad = good;
    bad.XonLim = 7;
    c.spoil(bad);
    os::setLastError(0);
    EXPECT_FALSE(os::setCommState(port.get(), bad)) << c.what;
    EXPECT_EQ(os::getLastError(), EINVAL) << c.what;
    termios2 after = deviceSettings(pty);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << c.what;
    os::Dcb now{};
    ASSERT_TRUE(os::getCommState(port.get(), now));
    EXPECT_TRUE(sameDcb(now, good)) << c.what;
  }
}

// A pseudo-terminal has no modem lines: their reads fail with the host's error, and the
// calls that cannot apply to any device fail alike on all.
TEST(PosixLines, WithoutModemLines) {
  Pty pty;
  Owned port(os::createFile(pty.slavePath()));
  ASSERT_TRUE(port.valid());
  std::uint32_t status = 0;
  os::setLastError(0);
  EXPECT_FALSE(os::getCommModemStatus(port.get(), status));
  EXPECT_TRUE(os::getLastError() == ENOTTY || os::getLastError() == EINVAL) << os::getLastError();
  os::setLastError(0);
  EXPECT_FALSE(os::escapeCommFunction(port.get(), 10));
  EXPECT_EQ(os::getLastError(), EINVAL);

  std::uint32_t errors = 1;
  EXPECT_TRUE(os::clearCommError(port.get(), errors, nullptr)) << os::getLastError();
  EXPECT_EQ(errors, 0u);
  EXPECT_TRUE(os::setupComm(port.get(), 4096, 0));
  EXPECT_TRUE(os::setCommTimeouts(port.get(), os::CommTimeouts{65535, 0, 0, 0, 0}));
}

TEST(PosixDevice, CallsAfterCloseFailWithBadHandle) {
  Pty pty;
  auto device = os::openPosixDevice(pty.slavePath());
  ASSERT_TRUE(device);
  ASSERT_TRUE(device->close());
  os::Dcb dcb{};
  std::uint32_t count = 0;
  char byte = 0;
  os::Overlapped record{};
  os::setLastError(0);
  EXPECT_FALSE(device->getCommState(dcb));
  EXPECT_EQ(os::getLastError(), EBADF);
  os::setLastError(0);
  EXPECT_FALSE(device->readFile(&byte, 1, count, record));
  EXPECT_EQ(os::getLastError(), EBADF);
  EXPECT_EQ(device->waitForTransfers(0), os::WaitFailed);
  EXPECT_FALSE(device->close());
}

}  // namespace
