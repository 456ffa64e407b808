/*
 * Stages the failures a serial port is tested against: a terminal whose master closes in
 * mid-transfer, input cut at random, a write left pending, and names that cannot be opened. The
 * vanishing device runs on its own thread and reports through one atomic flag that the master is
 * closed, after which the checks expecting EIO make sense. The bad names need real objects behind
 * them, so a scratch directory and an engine holding a terminal are set up before the list is
 * built.
 */
#include "tests/support/FaultProbe.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quillet::test {

// The results also serve as names of parameterised test instances, so they must stay distinct and
// free of spaces and punctuation.
const char* name(Moment moment) {
  switch (moment) {
    case Moment::Idle:
      return "idle";
    case Moment::Sending:
      return "sending";
    case Moment::Receiving:
      return "receiving";
  }
  return "";
}

VanishingDevice::VanishingDevice(Pty& pty, Moment moment) : pty_(pty) {
  thread_ = std::thread([this, moment] { play(moment); });
}

// Blocks until the script has ended; destroying a thread that is still joinable would terminate
// the program.
VanishingDevice::~VanishingDevice() {
  thread_.join();
}

void VanishingDevice::waitUntilGone() const {
  while (!gone_.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void VanishingDevice::play(Moment moment) {
  const int master = pty_.master();
  if (moment == Moment::Sending) {
    char buffer[4096];
    std::size_t taken = 0;
    // Stops at 65536 bytes, for example after 16 full reads, or after two seconds of silence, so a
    // test that sends too little cannot hang the join.
    while (taken < 64 * 1024) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0)
        break;
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0)
        taken += static_cast<std::size_t>(n);
    }
  } else if (moment == Moment::Receiving) {
    pty_.send(std::string(1000, 'r'));
    // Gives the port time to take the 1000 bytes and wait for more before the master closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  pty_.closeMaster();
  // Set after the close, so whoever sees true knows the master is already shut.
  gone_.store(true);
}

void expectEveryOperationFails(TBlockSerial& serial) {
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"SendString", [&] { serial.SendString("x"); }},
      {"RecvPacket", [&] { EXPECT_EQ(serial.RecvPacket(0), ""); }},
      {"RecvString", [&] { EXPECT_EQ(serial.RecvString(20), ""); }},
      {"RecvBufferStr", [&] { EXPECT_EQ(serial.RecvBufferStr(4, 20), ""); }},
      {"WaitingData", [&] { EXPECT_EQ(serial.WaitingData(), 0); }},
      {"SendingData", [&] { EXPECT_EQ(serial.SendingData(), 0); }},
      {"CanWrite", [&] { EXPECT_FALSE(serial.CanWrite(0)); }},
      {"CanReadEx", [&] { EXPECT_FALSE(serial.CanReadEx(20)); }},
  };
  for (const auto& [operation, run] : operations) {
    SCOPED_TRACE(operation);
    run();
    EXPECT_EQ(serial.LastError(), EIO);
    EXPECT_EQ(serial.LastErrorDesc(), std::strerror(EIO));
  }
}

void sendInPieces(Pty& pty, const std::string& bytes, unsigned seed, std::size_t maxPiece) {
  std::mt19937 cuts(seed);
  std::uniform_int_distribution<std::size_t> size(1, maxPiece);
  for (std::size_t at = 0; at < bytes.size();) {
    // The last piece is capped at what is left: 10 bytes with cuts of 4, 4 and 7 go out as 4, 4
    // and 2. `maxPiece` must be at least 1.
    const std::size_t n = std::min(size(cuts), bytes.size() - at);
    pty.send(bytes.substr(at, n));
    at += n;
  }
}

// A failed ASSERT leaves only this function; the calling test runs on unless it checks for the
// failure.
void holdOneWrite(TBlockSerial& serial, os::Overlapped& record) {
  std::uint32_t count = 0;
  ASSERT_FALSE(os::writeFile(serial.Handle(), "queued", 6, count, record));
  ASSERT_EQ(os::getLastError(), os::ErrorIoPending);
}

const std::string& BadPortNames::regularFileText() {
  static const std::string kText = "keep me as I am\n";
  return kText;
}

BadPortNames::BadPortNames() {
  char pattern[] = "/tmp/quillet-faults-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  regularFile_ = directory_ + "/notes.txt";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // any case is tried.
  std::ofstream(regularFile_) << regularFileText();

  holder_.Connect(held_.slavePath());
  if (holder_.LastError() != sOK)
    throw std::runtime_error("the holding engine could not open its terminal");

  cases_ = {
      {"empty", "", ENOENT},
      {"missing", directory_ + "/ttyNothing", ENOENT},
      {"directory", directory_, EISDIR},
      {"regular file", regularFile_, ENOTTY},
      {"/dev/null", "/dev/null", ENOTTY},
      {"held by another engine", held_.slavePath(), EBUSY},
      // Cut at the NUL it would name the held terminal: it must be refused, not truncated.
      {"NUL byte", held_.slavePath() + std::string(1, '\0') + "x", EINVAL},
      // The number does not fit, so it converts to the default and the name stays as it is: a
      // relative path that does not exist.
      {"COM number too large", "COM99999999999", ENOENT},
  };
}

// The error code overload keeps a failed removal from throwing out of the destructor. The members
// go afterwards in reverse order, the holding engine before its terminal.
BadPortNames::~BadPortNames() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::string BadPortNames::regularFileContent() const {
  std::ifstream in(regularFile_);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quillet::test
