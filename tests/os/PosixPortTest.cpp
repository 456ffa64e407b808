/*
 * Checks the POSIX side of the port layer on pseudo-terminals: which names open, what an open and
 * a settings block do to the terminal, what a close gives back, and how refused calls report. The
 * test keeps the master side, through which it reads and sets the slave's termios2 and feeds it
 * bytes without going through the layer. Failures are read from the layer's last-error value,
 * mostly set to 0 beforehand so that a stale code cannot pass. The kernel's termbits header
 * supplies termios2 and BOTHER; glibc's termios.h defines clashing names, so the two cannot be
 * included together.
 */
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/os/Device_p.h"
#include "engine/os/SerialDeviceMap_p.h"
#include "tests/os/PortTest.h"
#include "tests/support/Pty.h"

namespace quillet::test {
namespace {

// The settings of the slave side, read through the master as the device sees them.
termios2 deviceSettings(const Pty& pty) {
  // Starts zeroed, so a failed ioctl hands back an all-zero block besides the reported failure.
  termios2 settings{};
  // On Linux a termios call on the master acts on the slave's settings. TCGETS2 is used rather
  // than TCGETS because it also carries the speeds as plain numbers.
  EXPECT_EQ(::ioctl(pty.master(), TCGETS2, &settings), 0);
  return settings;
}

// ASSERT leaves only this function, which must return void for it; the calling test goes on after
// a failure here.
void setDeviceSettings(const Pty& pty, const termios2& settings) {
  ASSERT_EQ(::ioctl(pty.master(), TCSETS2, &settings), 0);
}

// Compares every byte, so the line discipline, the control characters and both numeric speeds must
// match as well as the flags.
bool sameSettings(const termios2& a, const termios2& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The number after the prefix is lowered by one: COM12 gives ttyS11, and COM0 gives ttyS-1, with
// no check that such a port can exist. A name without the prefix, without a number, with text
// after it or with a number too large comes back unchanged.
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

// Gives each test a folder of its own for plain files and links. The process id and the test's
// name are both in the path, so test processes running side by side do not share one.
class PosixOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("quillet-os-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the devices the
  // tests link to are untouched.
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::filesystem::path folder;
};

TEST_F(PosixOpen, RefusesWhatIsNoFreePort) {
  Pty pty;
  // Stays open through the whole table: the last case expects EBUSY because of it.
  Owned holder(os::createFile(pty.slavePath()));
  ASSERT_TRUE(holder.valid());
  const std::string file = (folder / "plain.txt").string();
  // The temporary stream closes at the end of the statement, so the text is in the file before any
  // open is tried.
  std::ofstream(file) << "keep";
  const std::string link = (folder / "link").string();
  std::filesystem::create_symlink(file, link);

  struct Case {
    const char* what;
    std::string name;
    int error;
  };
  // The length 11 is given for the name with a NUL: 9 characters of /dev/null, the NUL and the x.
  // Without it the string would end at the NUL and repeat the /dev/null case, which expects ENOTTY
  // instead of EINVAL.
  const Case cases[] = {
      {"empty name", "", ENOENT},
      {"missing path", (folder / "absent").string(), ENOENT},
      {"directory", folder.string(), EISDIR},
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
  // A refused open must not have truncated or written to the file it was pointed at.
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep");
}

// Terminals that are no serial line are refused by what they are, whatever the name.
TEST_F(PosixOpen, RefusesTerminalsThatAreNoSerialLine) {
  const std::string link = (folder / "port").string();
  std::filesystem::create_symlink("/dev/tty", link);
  const std::string names[] = {
      "/dev/tty", "/dev/ptmx", "/dev/pts/ptmx", "/dev/console", "/dev/tty0", "/dev/tty1", link};
  for (const std::string& name : names) {
    // stat follows links, so the link is judged by the numbers of /dev/tty. The skip below asks
    // isSerialLineDevice itself, so a wrong answer there would skip a name rather than fail it;
    // the table in SerialLineDevices pins those answers.
    struct stat info {};
    // A container may lack a node or bind a pseudo-terminal over /dev/console.
    if (::stat(name.c_str(), &info) != 0 || !S_ISCHR(info.st_mode) ||
        os::isSerialLineDevice(major(info.st_rdev), minor(info.st_rdev)))
      continue;
    os::setLastError(0);
    Owned port(os::createFile(name));
    EXPECT_FALSE(port.valid()) << name;
    EXPECT_EQ(os::getLastError(), ENOTTY) << name;
  }
  // The counterpart: a pseudo-terminal's slave is a terminal too, and must still open.
  Pty pty;
  Owned slave(os::createFile(pty.slavePath()));
  EXPECT_TRUE(slave.valid()) << os::getLastError();
}

// Works on numbers alone, so no device need exist. Major 4 is split by minor: 63 is still a
// console, 64 is the first serial line.
TEST(SerialLineDevices, ByDeviceNumbers) {
  struct Case {
    const char* what;
    unsigned major, minor;
    bool serial;
  };
  const Case cases[] = {
      {"/dev/tty", 5, 0, false},      {"/dev/console", 5, 1, false},
      {"/dev/ptmx", 5, 2, false},     {"/dev/ttyprintk", 5, 3, false},
      {"/dev/tty0", 4, 0, false},     {"/dev/tty63", 4, 63, false},
      {"/dev/ttyS0", 4, 64, true},    {"/dev/ttyS31", 4, 95, true},
      {"/dev/pts/3", 136, 3, true},   {"/dev/ttyUSB0", 188, 0, true},
      {"/dev/ttyACM0", 166, 0, true}, {"/dev/ttyAMA0", 204, 64, true},
      {"/dev/ttySTM0", 234, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(os::isSerialLineDevice(c.major, c.minor), c.serial) << c.what;
}

TEST_F(PosixOpen, PortOpensAgainAfterCloseUnderAnyOfItsNames) {
  Pty pty;
  const std::string link = (folder / "by-id").string();
  std::filesystem::create_symlink(pty.slavePath(), link);
  // Rounds 0 and 2 use the slave's path, round 1 the link. The port closes at the end of each
  // round, so a hold left behind under either name would make the next open fail.
  for (int round = 0; round < 3; ++round) {
    Owned port(os::createFile(round == 1 ? link : pty.slavePath()));
    ASSERT_TRUE(port.valid()) << "round " << round << " error " << os::getLastError();
  }
}

TEST(PosixSettings, OpenMakesTheLineRawAtItsRate) {
  Pty pty;
  termios2 before = deviceSettings(pty);
  // Switched on beforehand, so that finding them off later shows the open cleared them.
  before.c_iflag |= IXON | IXOFF | ICRNL;
  before.c_oflag |= OPOST | ONLCR;
  setDeviceSettings(pty, before);
  Owned port(os::createFile(pty.slavePath()));
  ASSERT_TRUE(port.valid());
  termios2 after = deviceSettings(pty);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(after.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(after.c_oflag & OPOST, 0u);
  EXPECT_EQ(after.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  // With VMIN and VTIME both 0, a read on the terminal returns at once with whatever is there,
  // even nothing.
  EXPECT_EQ(after.c_cc[VMIN], 0);
  EXPECT_EQ(after.c_cc[VTIME], 0);
  EXPECT_EQ(after.c_ospeed, before.c_ospeed);

  // Before any block is set, the rate and data bits come from the terminal, while the fields it
  // has no place for read as zero.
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
    tcflag_t speedCode;
  };
  const std::uint32_t hardwareFlow = os::dcb::Binary | os::dcb::OutxCtsFlow |
                                     os::dcb::DtrControlEnable | os::dcb::RtsControlHandshake;
  // A rate with a code of its own uses it, as 9600 gives B9600; others, such as 31250, go through
  // BOTHER. Stop codes 1 and 2 both become CSTOPB, and mark differs from space only by PARODD.
  const Case cases[] = {
      {"56000 7E2", 56000, 7, 2, 2, kConfiguredFlags | os::dcb::ParityCheck, CS7 | CSTOPB | PARENB,
       INPCK, BOTHER},
      {"mark", 9600, 8, 3, 0, kConfiguredFlags, CS8 | PARENB | PARODD | CMSPAR, 0, B9600},
      {"space", 9600, 8, 4, 0, kConfiguredFlags, CS8 | PARENB | CMSPAR, 0, B9600},
      {"odd 1.5 stop", 300, 5, 1, 1, kConfiguredFlags, CS5 | CSTOPB | PARENB | PARODD, 0, B300},
      {"hardware flow", 115200, 8, 0, 0, hardwareFlow, CS8 | CRTSCTS, 0, B115200},
      {"software flow", 921600, 6, 0, 2, kConfiguredFlags | os::dcb::OutX | os::dcb::InX,
       CS6 | CSTOPB, IXON | IXOFF, B921600},
      {"128000", 128000, 8, 0, 0, kConfiguredFlags, CS8, 0, BOTHER},
      {"256000", 256000, 8, 0, 0, kConfiguredFlags, CS8, 0, BOTHER},
      {"typed rate", 31250, 8, 0, 0, kConfiguredFlags, CS8, 0, BOTHER},
      {"50", 50, 8, 0, 0, kConfiguredFlags, CS8, 0, B50},
      {"4000000", 4000000, 8, 0, 0, kConfiguredFlags, CS8, 0, B4000000},
  };
  // Where a pseudo-terminal does not keep character size and parity, only the stop bits and
  // hardware flow control are compared.
  const bool keepsFrame = ptyKeepsFrame();
  const tcflag_t frame =
      keepsFrame ? CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS : CSTOPB | CRTSCTS;
  Pty pty;
  Owned port(os::createFile(pty.slavePath()));
  ASSERT_TRUE(port.valid());
  // One port serves all cases, so each block must also undo the last: the case after software flow
  // expects IXON and IXOFF gone again.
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
    // Termios has no place for this value, so it can come back below only if the layer remembers
    // the block it was given.
    dcb.wReserved1 = 0xBEEF;
    // Devices without modem lines cannot be made to drive DTR and RTS; that is no failure.
    ASSERT_TRUE(os::setCommState(port.get(), dcb)) << c.what << " " << os::getLastError();
    termios2 settings = deviceSettings(pty);
    EXPECT_EQ(settings.c_cflag & CBAUD, c.speedCode) << c.what;
    // The numeric speeds must be exact whether the rate went by code or through BOTHER.
    EXPECT_EQ(settings.c_ospeed, c.baud) << c.what;
    EXPECT_EQ(settings.c_ispeed, c.baud) << c.what;
    EXPECT_EQ(settings.c_cflag & frame, c.cflag & frame) << c.what;
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | INPCK), c.iflag) << c.what;
    EXPECT_EQ(settings.c_cc[VSTART], 0x11) << c.what;
    EXPECT_EQ(settings.c_cc[VSTOP], 0x13) << c.what;

    // What the driver holds is what is reported.
    os::Dcb expected = dcb;
    // Without the frame, the layer reports 8 data bits and no parity, and any CSTOPB as 2 stop
    // bits: 5 data bits with stop code 1 reads back as 8 with code 2. With it, the code 1 comes
    // back as set.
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
  // The stop bits depend on the data bits: 1.5 is refused with 7, though BlockReachesTheTerminal
  // sets it with 5, and 2 is refused with 5.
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
    // A valid change that never shows in the terminal's settings. If the layer stored a block
    // before refusing it, the comparison with the good block below would find the 7.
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

// Whatever the open changed and the port set afterwards, the terminal is left as it was found.
TEST(PosixSettings, CloseGivesBackTheSettingsFoundAtOpen) {
  Pty pty;
  termios2 found = deviceSettings(pty);
  // The rate is a code within the CBAUD bits, not a flag, so the old one is cleared before B4800
  // is put in.
  found.c_cflag = (found.c_cflag & ~CBAUD) | B4800 | HUPCL;
  found.c_iflag |= IXON | ICRNL;
  found.c_oflag |= OPOST | ONLCR;
  found.c_lflag |= ICANON | ECHO | ISIG;
  found.c_cc[VMIN] = 1;
  // An unusual start character, so that control characters left at common values would not pass
  // for restored.
  found.c_cc[VSTART] = 'q';
  setDeviceSettings(pty, found);
  // Read again because the kernel settles the final block: the write above changed the rate's code
  // but left the numeric speeds as they were.
  found = deviceSettings(pty);

  Owned port(os::createFile(pty.slavePath()));
  ASSERT_TRUE(port.valid());
  os::Dcb dcb = configuredDcb();
  dcb.BaudRate = 115200;
  dcb.Flags = (dcb.Flags & ~os::dcb::RtsControlMask) | os::dcb::RtsControlHandshake;
  ASSERT_TRUE(os::setCommState(port.get(), dcb));
  // Without a difference here, the comparison after the close would prove nothing.
  EXPECT_FALSE(sameSettings(deviceSettings(pty), found));
  ASSERT_TRUE(port.close());
  EXPECT_TRUE(sameSettings(deviceSettings(pty), found));

  // A device that is dropped without a close, as when the process ends with the port open.
  auto device = os::openPosixDevice(pty.slavePath());
  ASSERT_TRUE(device);
  EXPECT_FALSE(sameSettings(deviceSettings(pty), found));
  device.reset();
  EXPECT_TRUE(sameSettings(deviceSettings(pty), found));
}

// The flag belongs to the terminal and not to a descriptor, so a second descriptor sees what the
// port set.
bool exclusive(int fd) {
  int flag = -1;
  EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &flag), 0);
  return flag != 0;
}

TEST(PosixSettings, CloseClearsOnlyAnExclusiveFlagOfItsOwn) {
  Pty pty;
  // Opened before the port, since the exclusive flag turns away later unprivileged opens.
  int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  {
    Owned port(os::createFile(pty.slavePath()));
    ASSERT_TRUE(port.valid());
    EXPECT_TRUE(exclusive(other));
  }
  EXPECT_FALSE(exclusive(other));

  // Another program took the terminal exclusively; only a privileged open gets through.
  ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
  {
    // Without root the open must fail with EBUSY. As root it may succeed, and then the close at
    // the end of this scope must leave the other program's flag set.
    Owned port(os::createFile(pty.slavePath()));
    if (::geteuid() != 0) {
      EXPECT_FALSE(port.valid());
      EXPECT_EQ(os::getLastError(), EBUSY);
    }
  }
  EXPECT_TRUE(exclusive(other));
  ::close(other);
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

  // Starts at 1, so the 0 checked below was written by the call; leaving out the status block is
  // allowed.
  std::uint32_t errors = 1;
  EXPECT_TRUE(os::clearCommError(port.get(), errors, nullptr)) << os::getLastError();
  EXPECT_EQ(errors, 0u);
  // Nor has it counts of line errors, which the caller hears of as the driver's refusal.
  os::LineErrorCounts counts{1, 1, 1, 1, 1};
  os::setLastError(0);
  EXPECT_FALSE(os::getLineErrorCounts(port.get(), counts));
  EXPECT_TRUE(os::getLastError() == ENOTTY || os::getLastError() == EINVAL) << os::getLastError();
  // A refusal also clears the counts, each of which went in as 1.
  EXPECT_EQ(counts, os::LineErrorCounts{});
  EXPECT_TRUE(os::setupComm(port.get(), 4096, 0));
  EXPECT_TRUE(os::setCommTimeouts(port.get(), os::CommTimeouts{65535, 0, 0, 0, 0}));
}

// The driver's refusal is remembered for the port, not for the terminal: every later call
// fails alike on this port and on the next one, and the data goes on flowing.
TEST(PosixLines, RefusalsRepeatForTheLifeOfThePort) {
  Pty pty;
  // The second pass opens the same terminal anew, and must meet the refusals again from its first
  // call.
  for (int open = 0; open < 2; ++open) {
    Owned port(os::createFile(pty.slavePath()));
    ASSERT_TRUE(port.valid());
    std::uint32_t status = 0;
    ASSERT_FALSE(os::getCommModemStatus(port.get(), status));
    // Reading and driving the lines may be refused with different codes, so each is kept and
    // compared on its own.
    const int readRefusal = os::getLastError();
    ASSERT_FALSE(os::escapeCommFunction(port.get(), os::SetDtr));
    const int driveRefusal = os::getLastError();
    for (int call = 0; call < 3; ++call) {
      os::setLastError(0);
      EXPECT_FALSE(os::getCommModemStatus(port.get(), status));
      EXPECT_EQ(os::getLastError(), readRefusal);
      for (std::uint32_t function : {os::SetDtr, os::ClrDtr, os::SetRts, os::ClrRts}) {
        os::setLastError(0);
        EXPECT_FALSE(os::escapeCommFunction(port.get(), function));
        EXPECT_EQ(os::getLastError(), driveRefusal);
      }
      std::uint32_t errors = 1;
      EXPECT_TRUE(os::clearCommError(port.get(), errors, nullptr));
      EXPECT_EQ(errors, 0u);
      ASSERT_EQ(::write(pty.master(), "ab", 2), 2);
      std::uint32_t waiting = 0;
      // Bytes written to the master may take a moment to reach the slave's queue, so the count is
      // polled up to 200 times, about 1 ms apart, instead of being read once.
      for (int look = 0; look < 200 && waiting < 2; ++look) {
        waiting = queues(port.get()).cbInQue;
        if (waiting < 2)
          ::usleep(1000);
      }
      EXPECT_EQ(waiting, 2u);
      // Empties the queue for the next round, which would otherwise count 4 bytes instead of 2.
      EXPECT_TRUE(os::purgeComm(port.get(), os::PurgeRxClear));
    }
  }
}

TEST(PosixDevice, CallsAfterCloseFailWithBadHandle) {
  Pty pty;
  // Holds the device itself instead of a handle, so the object outlives its own close and can
  // still be called.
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
  // Even a wait of 0 reports failure, so a caller cannot take a closed device for one with nothing
  // finished yet.
  EXPECT_EQ(device->waitForTransfers(0), os::WaitFailed);
  EXPECT_FALSE(device->close());
}

}  // namespace
}  // namespace quillet::test
