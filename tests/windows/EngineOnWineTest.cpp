// The engine on the Win32 calls, twice: over the model of a driver (the path that real drivers
// take) and over COM ports that Wine maps to pseudo-terminals, whose bridge the test plays the
// device through (tests/windows/PortFixture.h).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/BlockSerial.h"
#include "engine/MemoryStream.h"
#include "engine/os/Comm_p.h"
#include "engine/os/ErrorKinds.h"
#include "tests/support/WaitingThreads.h"
#include "tests/windows/DevicePeer.h"
#include "tests/windows/PortFixture.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

std::string allByteValues() {
  std::string bytes(256, '\0');
  for (int value = 0; value < 256; ++value)
    bytes[static_cast<std::size_t>(value)] = static_cast<char>(value);
  return bytes;
}

std::chrono::milliseconds since(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
}

// Names reach the device namespace only: a path or a device that is no port is refused before
// anything is written to it.
TEST(WineNames, NamesThatAreNoPortAreRefused) {
  struct Case {
    const char* name;
    int error;
  };
  for (const Case& c :
       {Case{"COM99", ERROR_FILE_NOT_FOUND}, Case{"CNCA0", ERROR_FILE_NOT_FOUND},
        Case{"C:\\windows\\win.ini", ERROR_INVALID_NAME}, Case{"\\\\.\\C:", ERROR_INVALID_NAME},
        Case{"NUL", ERROR_NOT_SUPPORTED}, Case{"COM\xff", ERROR_INVALID_NAME}}) {
    TBlockSerial serial;
    serial.Connect(c.name);
    EXPECT_EQ(serial.LastError(), c.error) << c.name;
    EXPECT_FALSE(serial.LastErrorDesc().empty()) << c.name;
    EXPECT_EQ(serial.Handle(), os::InvalidHandle) << c.name;
  }
}

TEST_P(WinePort, ConfigReachesTheDriver) {
  struct Case {
    int baud, bits;
    char parity;
    int stop;
    bool softflow, hardflow;
    // What the engine reports where the pseudo-terminal under Wine's port holds eight bits
    // without parity, as newer kernels do.
    std::string notKept;
  };
  for (const Case& c : {Case{9600, 8, 'N', SB1, false, false, ""},
                        Case{57600, 7, 'E', SB2, true, false,
                             "7 data bits asked, 8 kept; even parity asked, none kept"},
                        Case{115200, 8, 'O', SB1, false, true, "odd parity asked, none kept"}}) {
    serial.Config(c.baud, c.bits, c.parity, c.stop, c.softflow, c.hardflow);
    if (c.notKept.empty() || serial.LastError() == sOK) {
      ASSERT_EQ(serial.LastError(), sOK) << c.baud << " " << serial.LastErrorDesc();
    } else {
      EXPECT_EQ(serial.LastError(), ErrSettingNotTaken) << c.baud;
      EXPECT_EQ(serial.LastErrorDesc(), "Setting not taken by the line: " + c.notKept);
    }
    os::Dcb read{};
    ASSERT_TRUE(os::getCommState(serial.Handle(), read)) << os::getLastError();
    EXPECT_EQ(read.BaudRate, static_cast<std::uint32_t>(c.baud));
    EXPECT_EQ(read.StopBits, c.stop);
    EXPECT_EQ((read.Flags & dcb_OutxCtsFlow) != 0, c.hardflow) << c.baud;
    EXPECT_EQ((read.Flags & dcb_OutX) != 0, c.softflow) << c.baud;
  }
}

TEST_P(WinePort, SettingsNoUartCarriesAreRefused) {
  serial.Config(9600, 8, 'N', SB1andHalf, false, false);
  if (serial.LastError() == ErrSettingNotTaken) {
    // Wine hands the frame to the terminal, which keeps two stop bits; the engine says so.
    EXPECT_EQ(serial.LastErrorDesc(), "Setting not taken by the line: 1.5 stop bits asked, 2 kept");
    return;
  }
  EXPECT_EQ(serial.LastError(), ERROR_INVALID_PARAMETER) << serial.LastErrorDesc();
}

TEST_P(WinePort, APortIsHeldByOneEngine) {
  TBlockSerial second;
  second.Connect(name);
  if (second.LastError() == sOK)
    GTEST_SKIP() << "Wine does not refuse a second open of the same COM port";
  EXPECT_EQ(second.LastError(), ERROR_ACCESS_DENIED) << second.LastErrorDesc();
  EXPECT_EQ(os::classifyError(second.LastError()), os::ErrorKind::InUse);
}

TEST_P(WinePort, ModemLinesReadAsTheDriverHasThem) {
  if (model) {
    EXPECT_TRUE(serial.GetCTS());
    EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    return;
  }
  // A pty has no modem lines; Wine answers as Linux does, with "not supported".
  EXPECT_FALSE(serial.GetCTS());
  EXPECT_EQ(serial.LastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(serial.LastErrorDesc().empty());
}

TEST_P(WinePort, EveryByteValueCrossesBothWays) {
  const std::string bytes = allByteValues();
  EXPECT_EQ(serial.SendBuffer(bytes.data(), static_cast<int>(bytes.size())), 256);
  EXPECT_EQ(peer->receive(bytes.size(), 5000), bytes);
  peer->send(bytes);
  EXPECT_EQ(serial.RecvBufferStr(256, 5000), bytes);
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
}

TEST_P(WinePort, BulkTransfersArriveWhole) {
  std::string bulk(200'000, '\0');
  std::mt19937 random(14);
  for (char& byte : bulk)
    byte = static_cast<char>(random());
  std::string arrived;
  std::thread device([&] { arrived = peer->receive(bulk.size(), 20000); });
  EXPECT_EQ(serial.SendBuffer(bulk.data(), static_cast<int>(bulk.size())), 200'000);
  device.join();
  EXPECT_TRUE(arrived == bulk) << arrived.size() << " bytes arrived";
  peer->send(bulk);
  EXPECT_TRUE(serial.RecvBufferStr(200'000, 20000) == bulk) << serial.LastErrorDesc();
}

TEST_P(WinePort, LinesDoNotDependOnWherePacketsSplit) {
  const std::string text = "ATI\r\nQuillet modem\r\n\r\nOK\r\n";
  std::mt19937 random(3);
  std::thread device([&] {
    for (std::size_t at = 0; at < text.size();) {
      std::size_t length = std::min<std::size_t>(1 + random() % 5, text.size() - at);
      peer->send(text.substr(at, length));
      at += length;
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 4));
    }
  });
  EXPECT_EQ(serial.RecvString(3000), "ATI");
  EXPECT_EQ(serial.RecvString(3000), "Quillet modem");
  EXPECT_EQ(serial.RecvString(3000), "");
  EXPECT_EQ(serial.RecvTerminated(3000, "\r\n"), "OK");
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  device.join();
}

TEST_P(WinePort, WaitsKeepToTheirTimeOuts) {
  auto start = SteadyClock::now();
  EXPECT_FALSE(serial.CanRead(200));
  EXPECT_GE(since(start), 190ms);
  EXPECT_LT(since(start), 2000ms);

  start = SteadyClock::now();
  serial.RecvByte(150);
  EXPECT_EQ(serial.LastError(), ErrTimeout);
  EXPECT_GE(since(start), 140ms);

  std::thread device([&] {
    std::this_thread::sleep_for(50ms);
    peer->send("x");
  });
  start = SteadyClock::now();
  EXPECT_TRUE(serial.CanRead(5000));
  EXPECT_LT(since(start), 2000ms);
  EXPECT_EQ(serial.RecvByte(1000), 'x');
  device.join();
  EXPECT_TRUE(serial.CanWrite(1000));
}

TEST_P(WinePort, StreamsTravelWithTheirLength) {
  const std::string payload = "stream " + allByteValues();
  MemoryStream out(payload);
  serial.SendStream(out);
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  const std::string sent = peer->receive(4 + payload.size(), 5000);
  ASSERT_EQ(sent.size(), 4 + payload.size());
  EXPECT_EQ(sent.substr(4), payload);

  peer->send(sent);
  MemoryStream in;
  serial.RecvStream(in, 5000);
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  EXPECT_EQ(in.Bytes(), payload);
}

TEST_P(WinePort, AtCommandAgainstAModem) {
  std::thread modem([&] {
    std::string command = peer->receive(4, 5000);
    if (command == "ATZ\r")
      peer->send("ATZ\r\r\nOK\r\n");
    command = peer->receive(8, 5000);
    if (command == "ATDT123\r")
      peer->send("\r\nCONNECT 9600\r\n");
  });
  // The echo is left out of the answer; the empty line that follows it is not.
  EXPECT_EQ(serial.ATCommand("ATZ"), "\r\nOK\r\n");
  EXPECT_TRUE(serial.ATResult());
  EXPECT_EQ(serial.ATConnect("ATDT123"), "\r\nCONNECT 9600\r\n");
  EXPECT_TRUE(serial.ATResult());
  modem.join();
}

// A read that asks for more than comes stays pending; the time-out cancels it even where the
// driver's purge does not (Wine's), and the port goes on.
TEST_P(WinePort, ReadThatStaysPendingEndsInATimeOutAndThePortGoesOn) {
  serial.SetDeadlockTimeout(200);
  peer->send("abc");
  for (int i = 0; i < 2000 && serial.WaitingData() < 3; ++i)
    std::this_thread::sleep_for(1ms);
  char buffer[10] = {};
  EXPECT_EQ(serial.RecvBuffer(buffer, 10), 3);
  EXPECT_EQ(serial.LastError(), ErrTimeout);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  peer->send("xyz");
  EXPECT_EQ(serial.RecvPacket(2000), "xyz");
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
}

// Where the driver cannot wait, a wait reads what comes in ahead, under time-outs of the
// layer's own; a read that asks for more than has come must still wait for all of it, as the
// port's time-outs say, and a purge drops what the wait took in.
TEST_P(WinePort, AReadAfterAWaitTakesWhatTheWaitHeldAndWaitsForTheRest) {
  std::thread device([&] {
    std::this_thread::sleep_for(50ms);
    for (const char* piece : {"ab", "cd", "efghij"}) {
      peer->send(piece);
      std::this_thread::sleep_for(100ms);
    }
  });
  EXPECT_TRUE(serial.CanRead(5000));
  char buffer[10] = {};
  EXPECT_EQ(serial.RecvBuffer(buffer, 10), 10);
  EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  device.join();

  peer->send("stale");
  EXPECT_TRUE(serial.CanRead(5000));
  for (int i = 0; i < 2000 && serial.WaitingData() < 5; ++i)
    std::this_thread::sleep_for(1ms);
  serial.Purge();
  EXPECT_EQ(serial.WaitingData(), 0);
  peer->send("fresh");
  EXPECT_EQ(serial.RecvBufferStr(5, 5000), "fresh");
}

TEST_P(WinePort, PurgeDropsWhatCameInAndFlushReturnsOnceSent) {
  peer->send("stale");
  for (int i = 0; i < 2000 && serial.WaitingData() < 5; ++i)
    std::this_thread::sleep_for(1ms);
  serial.Purge();
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  EXPECT_EQ(serial.WaitingData(), 0);
  serial.SendString("sent");
  serial.Flush();
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  EXPECT_EQ(peer->receive(4, 5000), "sent");
}

// The waits above run on the driver's WaitCommEvent where the driver can wait, and on waits of
// the layer's own where it cannot; this says which of the two this run checked.
TEST_P(WinePort, TheDriverWaitsForEventsItself) {
  if (model) {
    std::thread device([&] {
      for (int i = 0; i < 2000 && !model->eventWaitPending(); ++i)
        std::this_thread::sleep_for(1ms);
      peer->send("x");
    });
    EXPECT_TRUE(serial.CanRead(5000));
    device.join();
    EXPECT_GE(model->calls("WaitCommEvent"), 1);
    EXPECT_FALSE(model->readPending()) << "the wait read ahead, as where the driver cannot wait";
    return;
  }
  // Wine lets a port be opened twice, so the driver can be asked beside the engine.
  const std::wstring path = L"\\\\.\\" + std::wstring(name.begin(), name.end());
  HANDLE port = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << ::GetLastError();
  OVERLAPPED record{};
  record.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD events = 0;
  DWORD moved = 0;
  ::SetCommMask(port, EV_RXCHAR);
  bool started = ::WaitCommEvent(port, &events, &record) || ::GetLastError() == ERROR_IO_PENDING;
  bool ended = ::WaitForSingleObject(record.hEvent, 200) == WAIT_OBJECT_0;
  bool cancelled = ended && !::GetOverlappedResult(port, &record, &moved, FALSE) &&
                   ::GetLastError() == ERROR_OPERATION_ABORTED;
  ::CancelIoEx(port, &record);
  ::GetOverlappedResult(port, &record, &moved, TRUE);
  ::CloseHandle(record.hEvent);
  ::CloseHandle(port);
  ASSERT_TRUE(started);
  if (cancelled)
    GTEST_SKIP() << "Wine ends every WaitCommEvent on a pty at once, as its modem status fails "
                    "there: the waits of these tests were the layer's own";
  EXPECT_FALSE(ended) << "a wait with nothing received ended";
}

// One engine used by two threads, as the component uses it: a reader thread loops in
// CanReadEx(100) while the owner's thread receives. Each thread's waits must stay its own.
class SharedWinePort : public WinePort {
 protected:
  void startWaiters(int count, const std::function<bool()>& wait) { waiters.start(count, wait); }
  void startReader() {
    startWaiters(1, [this] { return serial.CanReadEx(100); });
  }
  void TearDown() override { waiters.stop(); }

  WaitingThreads waiters;
};

// The processor time this process has used so far, in seconds.
double processorSeconds() {
  FILETIME created, exited, kernel, user;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto seconds = [](const FILETIME& time) {
    return static_cast<double>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime) /
           1e7;
  };
  return seconds(kernel) + seconds(user);
}

TEST_P(SharedWinePort, OwnersTimedReceiveWaitsItsTime) {
  startReader();
  const auto start = SteadyClock::now();
  EXPECT_EQ(serial.RecvPacket(1000), "");
  EXPECT_GE(since(start), 950ms);
}

TEST_P(SharedWinePort, ThreadsThatWaitTogetherCostLittle) {
  startReader();
  startWaiters(2, [this] { return serial.CanRead(200); });
  const double before = processorSeconds();
  const auto start = SteadyClock::now();
  while (since(start) < 1200ms)
    EXPECT_EQ(serial.RecvPacket(600), "");
  // Four threads in timed waits; a spin between them costs whole cores.
  EXPECT_LT((processorSeconds() - before) / 1.2, 0.25);
}

TEST_P(SharedWinePort, AtCommandWaitsForASlowModem) {
  startReader();
  std::thread modem([&] {
    if (peer->receive(3, 5000) != "AT\r")
      return;
    std::this_thread::sleep_for(300ms);
    peer->send("AT\r\r\nOK\r\n");
  });
  EXPECT_EQ(serial.ATCommand("AT"), "\r\nOK\r\n");
  EXPECT_TRUE(serial.ATResult());
  modem.join();
}

TEST_P(WinePort, HangUpEndsTransfersAndThenWaitsAtOnceWithItsError) {
  peer->hangUp();
  int error = sOK;
  for (auto start = SteadyClock::now();
       since(start) < 5s && (error == sOK || error == ErrTimeout);) {
    serial.RecvByte(100);
    error = serial.LastError();
  }
  EXPECT_NE(error, sOK);
  EXPECT_NE(error, ErrTimeout) << "the hang-up never reached the port";
  EXPECT_EQ(os::classifyError(error), os::ErrorKind::DeviceGone) << error;
  // A device that is gone brings nothing more: a wait ends at once with its error, with no
  // false alarm.
  auto start = SteadyClock::now();
  EXPECT_FALSE(serial.CanRead(5000));
  EXPECT_LT(since(start), 1s);
  EXPECT_EQ(os::classifyError(serial.LastError()), os::ErrorKind::DeviceGone) << serial.LastError();
}

// On a driver that cannot wait, the layer waits by reading ahead: bytes it read before the device
// went were received, and are handed out before the loss shows.
TEST_P(WinePort, BytesReadAheadBeforeAHangUpAreHandedOutFirst) {
  if (model)
    GTEST_SKIP() << "the model's driver waits itself and reads nothing ahead";
  // Sent while the wait runs, so that the read that waits takes them in.
  std::thread device([&] {
    std::this_thread::sleep_for(100ms);
    peer->send("tail");
  });
  ASSERT_TRUE(serial.CanRead(5000));
  device.join();
  peer->hangUp();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(serial.WaitingData(), 4);
  EXPECT_EQ(serial.RecvPacket(0), "tail");
  auto start = SteadyClock::now();
  EXPECT_FALSE(serial.CanRead(5000));
  EXPECT_LT(since(start), 1s);
  EXPECT_EQ(os::classifyError(serial.LastError()), os::ErrorKind::DeviceGone) << serial.LastError();
}

INSTANTIATE_TEST_SUITE_P(, WinePort, ::testing::Values(Driver::Model, Driver::Pty), driverName);
INSTANTIATE_TEST_SUITE_P(, SharedWinePort, ::testing::Values(Driver::Model, Driver::Pty),
                         driverName);

}  // namespace
}  // namespace quillet::test
