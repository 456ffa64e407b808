// The component's own logic, against the scripted device: settings, the configure call, the
// open/close states (an open of the open port among them), failures and the pass-through calls.
#include "component/Kestrix.h"

#include <QCoreApplication>
#include <QThread>
#include <QVariant>

#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>

#include "component/Thread.h"
#include "tests/support/FakeDevice.h"
#include "tests/support/component/Pump.h"

namespace quillet::test {
namespace {

const std::string kPort = "fake://kestrix";

int threadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      count += entry->d_name[0] != '.';
    }
    closedir(dir);
  }
  return count;
}

// A joined thread can linger in /proc for a moment after the join has returned.
bool threadCountSettlesAt(int expected) {
  return pumpUntil([&] { return threadCount() == expected; }, 1000);
}

int countCalls(const FakeDevice& device, const std::string& prefix) {
  int count = 0;
  for (const std::string& call : device.calls()) {
    count += call.rfind(prefix, 0) == 0;
  }
  return count;
}

class KestrixTest : public testing::Test {
 protected:
  KestrixTest() : device(backend.add(kPort)) { port.SetDevice(kPort); }

  StatusProbe probe;  // outlives the component, whose engine may hold its handler
  FakeBackend backend;
  std::shared_ptr<FakeDevice> device;
  TKestrix port;
};

TEST(KestrixDefaults, ANewComponentIsClosedOnCom1At110Baud8N1) {
  TKestrix port;
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(port.BaudRate(), br___110);
  EXPECT_EQ(port.DataBits(), db8bits);
  EXPECT_EQ(port.Parity(), pNone);
  EXPECT_EQ(port.StopBits(), sbOne);
  EXPECT_EQ(port.FlowControl(), fcNone);
  EXPECT_EQ(port.Device(), "COM1");
  EXPECT_FALSE(port.RcvLineCRLF());
  EXPECT_FALSE(port.OnRxData());
  EXPECT_FALSE(port.OnStatus());
  ASSERT_NE(port.Brindle(), nullptr);
  EXPECT_FALSE(port.Brindle()->LinuxLock());
  EXPECT_EQ(port.Brindle()->Handle(), os::InvalidHandle);
}

TEST(KestrixDefaults, PropertiesAreReachableThroughQtsMetaObject) {
  TKestrix port;
  EXPECT_TRUE(port.setProperty("BaudRate", QVariant::fromValue(br__9600)));
  EXPECT_EQ(port.BaudRate(), br__9600);
  EXPECT_TRUE(port.setProperty("Device", QVariant::fromValue(std::string("loop://"))));
  EXPECT_EQ(port.property("Device").value<std::string>(), "loop://");
  EXPECT_FALSE(port.property("Active").toBool());
}

// Each step changes one setting of an open port; the engine must get all six current values.
TEST_F(KestrixTest, EveryChangeWhileOpenConfiguresAllSixCurrentValues) {
  struct Step {
    std::function<void(TKestrix&)> change;
    std::uint32_t baud;
    int bits, parity, stop;
    bool soft, hard;
  };
  // The device refuses what a UART cannot do (1.5 stop bits need 5 data bits, 2 need more).
  const Step steps[] = {
      {[](TKestrix& p) { p.SetBaudRate(br__9600); }, 9600, 8, 0, 0, false, false},
      {[](TKestrix& p) { p.SetDataBits(db5bits); }, 9600, 5, 0, 0, false, false},
      {[](TKestrix& p) { p.SetStopBits(sbOneAndHalf); }, 9600, 5, 0, 1, false, false},
      {[](TKestrix& p) { p.SetParity(pMark); }, 9600, 5, 3, 1, false, false},
      {[](TKestrix& p) { p.SetStopBits(sbOne); }, 9600, 5, 3, 0, false, false},
      {[](TKestrix& p) { p.SetDataBits(db7bits); }, 9600, 7, 3, 0, false, false},
      {[](TKestrix& p) { p.SetStopBits(sbTwo); }, 9600, 7, 3, 2, false, false},
      {[](TKestrix& p) { p.SetFlowControl(fcXonXoff); }, 9600, 7, 3, 2, true, false},
      {[](TKestrix& p) { p.SetFlowControl(fcHardware); }, 9600, 7, 3, 2, false, true},
      {[](TKestrix& p) { p.SetParity(pSpace); }, 9600, 7, 4, 2, false, true},
      {[](TKestrix& p) { p.SetBaudRate(br921600); }, 921600, 7, 4, 2, false, true},
      {[](TKestrix& p) { p.SetFlowControl(fcNone); }, 921600, 7, 4, 2, false, false},
  };
  port.Open();
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    device->clearCalls();
    steps[i].change(port);
    EXPECT_EQ(countCalls(*device, "setCommState"), 1);
    const os::Dcb dcb = device->dcb();
    EXPECT_EQ(dcb.BaudRate, steps[i].baud);
    EXPECT_EQ(dcb.ByteSize, steps[i].bits);
    EXPECT_EQ(dcb.Parity, steps[i].parity);
    EXPECT_EQ(dcb.StopBits, steps[i].stop);
    EXPECT_EQ((dcb.Flags & (dcb_OutX | dcb_InX)) != 0, steps[i].soft);
    EXPECT_EQ((dcb.Flags & dcb_OutxCtsFlow) != 0, steps[i].hard);
  }
  EXPECT_EQ(port.FlowControl(), fcNone);
}

TEST_F(KestrixTest, ChangesWhileClosedWaitForTheNextOpen) {
  port.SetBaudRate(br_57600);
  port.SetDataBits(db6bits);
  port.SetParity(pEven);
  port.SetStopBits(sbTwo);
  port.SetFlowControl(fcXonXoff);
  EXPECT_EQ(backend.opens(kPort), 0);
  EXPECT_EQ(port.FlowControl(), fcXonXoff);

  port.Open();
  const os::Dcb dcb = device->dcb();
  EXPECT_EQ(dcb.BaudRate, 57600u);
  EXPECT_EQ(dcb.ByteSize, 6);
  EXPECT_EQ(dcb.Parity, 2);
  EXPECT_EQ(dcb.StopBits, 2);
  EXPECT_NE(dcb.Flags & dcb_OutX, 0u);
  EXPECT_EQ(dcb.Flags & dcb_OutxCtsFlow, 0u);
}

TEST_F(KestrixTest, OpenAndCloseMoveBetweenTheTwoStatesOnce) {
  // A first open and close lets Qt start the helper threads it starts on first use, so that
  // the count below sees only the reader thread.
  port.Open();
  port.Close();
  const int opensBefore = backend.opens(kPort);
  const int threadsBefore = threadCount();
  port.Open();
  EXPECT_TRUE(port.Active());
  EXPECT_NE(port.Brindle()->Handle(), os::InvalidHandle);
  EXPECT_EQ(threadCount(), threadsBefore + 1) << "one reader thread";

  port.Open();
  port.SetActive(true);
  EXPECT_EQ(backend.opens(kPort), opensBefore + 1);
  EXPECT_EQ(threadCount(), threadsBefore + 1);

  port.Close();
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(port.Brindle()->Handle(), os::InvalidHandle);
  EXPECT_TRUE(device->closed());
  EXPECT_TRUE(threadCountSettlesAt(threadsBefore));
  device->clearCalls();
  port.Close();
  port.SetActive(false);
  EXPECT_TRUE(device->calls().empty());

  port.SetActive(true);
  EXPECT_TRUE(port.Active());
  EXPECT_EQ(backend.opens(kPort), opensBefore + 2);
}

TEST_F(KestrixTest, CloseEmptiesTheLineBeforeItStopsTheReader) {
  port.Open();
  device->clearCalls();
  port.Close();
  // The steps in this order, whatever else the engine does around them.
  const std::vector<std::string> steps = {"flush", "purge", "flush", "close"};
  std::size_t next = 0;
  for (const std::string& call : device->calls()) {
    if (next < steps.size() && call.rfind(steps[next], 0) == 0) {
      ++next;
    }
  }
  EXPECT_EQ(next, steps.size()) << testing::PrintToString(device->calls());
}

TEST_F(KestrixTest, AFailedOpenRaisesAndMayBeRetried) {
  backend.failOpen(kPort, ENOENT);
  const int threadsBefore = threadCount();
  try {
    port.Open();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Could not open device " + port.Brindle()->Device());
    EXPECT_EQ(port.Brindle()->Device(), kPort);
  }
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(threadCount(), threadsBefore);
  EXPECT_NE(port.Brindle()->LastError(), sOK);

  backend.failOpen(kPort, 0);
  port.Open();
  EXPECT_TRUE(port.Active());
}

TEST(KestrixOpen, APortThatDoesNotExistNamesTheEnginesDeviceInTheMessage) {
  TKestrix port;
  port.SetDevice("COM200");
  try {
    port.Open();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Could not open device " + port.Brindle()->Device());
    EXPECT_NE(port.Brindle()->Device(), "COM200") << "the engine's name, not the component's";
  }
  EXPECT_FALSE(port.Active());
}

TEST_F(KestrixTest, ReadDataOnAClosedPortRaises) {
  try {
    port.ReadData();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "ComPort error: can not read from a closed port.");
  }
}

TEST_F(KestrixTest, ReadDataOnAnIdleOpenPortReturnsNothing) {
  port.Open();
  EXPECT_EQ(port.ReadData(), "");
}

TEST_F(KestrixTest, WriteDataReturnsTheLengthOfItsArgumentWhateverWasSent) {
  EXPECT_EQ(port.WriteData("abc"), 3) << "closed";
  port.Open();
  EXPECT_EQ(port.WriteData(""), 0);
  EXPECT_EQ(port.WriteData(std::string("a\0b\r\n", 5)), 5);
  EXPECT_EQ(device->written(), std::string("a\0b\r\n", 5));
}

TEST_F(KestrixTest, TheModemLinesPassStraightThroughToTheEngine) {
  port.Open();
  device->setModemStatus(os::MsCtsOn | os::MsRingOn);
  EXPECT_TRUE(port.GetCTS());
  EXPECT_TRUE(port.GetRing());
  EXPECT_FALSE(port.GetDSR());
  EXPECT_FALSE(port.GetCarrier());
  port.SetDTR(false);
  port.SetRTS(true);
  EXPECT_FALSE(device->dtr());
  EXPECT_TRUE(device->rts());
  port.SetDTR(true);
  EXPECT_TRUE(device->dtr());
}

TEST_F(KestrixTest, OpenInstallsOnStatusWhoseSenderIsTheEngine) {
  port.SetOnStatus(probe.handler());
  port.Open();
  EXPECT_EQ(probe.count(HR_Connect), 1);
  EXPECT_EQ(probe.lastSender(), port.Brindle());
  port.Close();
  EXPECT_GE(probe.count(HR_SerialClose), 1);
}

TEST_F(KestrixTest, OnStatusReachesTheEngineOnlyAtTheNextOpen) {
  StatusProbe later;
  port.Open();
  port.SetOnStatus(later.handler());
  port.Close();
  EXPECT_EQ(later.count(HR_SerialClose), 0) << "assigned after Open";

  port.SetActive(true);
  EXPECT_EQ(later.count(HR_Connect), 0) << "Active does not install the handler";
  port.Close();

  port.Open();
  EXPECT_EQ(later.count(HR_Connect), 1);
  port.Close();

  port.SetOnStatus(nullptr);
  port.Open();
  EXPECT_EQ(later.count(HR_Connect), 2) << "clearing OnStatus leaves the old handler installed";
  port.Close();
  port.SetOnStatus(probe.handler());  // the engine must not outlive `later` with its handler
  port.Open();
}

TEST_F(KestrixTest, OnRxDataRunsOnTheUiThreadWithTheComponentAsSender) {
  std::string received;
  QObject* sender = nullptr;
  bool onUiThread = false;
  port.SetOnRxData([&](QObject* Sender) {
    sender = Sender;
    onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    received += port.ReadData();
  });
  port.Open();
  device->pushInput("hello");
  ASSERT_TRUE(pumpUntil([&] { return received == "hello"; }));
  EXPECT_EQ(sender, &port);
  EXPECT_TRUE(onUiThread);
}

TEST_F(KestrixTest, WithRcvLineCRLFOnlyWholeLinesAreRead) {
  std::vector<std::string> lines;
  port.SetRcvLineCRLF(true);
  port.SetOnRxData([&](QObject*) {
    if (std::string line = port.ReadData(); !line.empty()) {
      lines.push_back(line);
    }
  });
  port.Open();
  device->pushInput("first li");
  pumpUntil([] { return false; }, 30);
  EXPECT_TRUE(lines.empty());
  device->pushInput("ne\r\nsecond\r\n");
  ASSERT_TRUE(pumpUntil([&] { return lines.size() == 2; }));
  EXPECT_EQ(lines, (std::vector<std::string>{"first line", "second"}));
}

TEST_F(KestrixTest, DestroyingAnOpenComponentRunsTheWholeClose) {
  auto owned = std::make_unique<TKestrix>();
  owned->SetDevice(kPort);
  owned->Open();
  const int threadsOpen = threadCount();
  device->clearCalls();
  owned.reset();
  EXPECT_TRUE(device->closed());
  EXPECT_TRUE(threadCountSettlesAt(threadsOpen - 1));
  EXPECT_GE(countCalls(*device, "purge"), 1);
}

const std::string kReopenPort = "fake://reopen";

class KestrixReopenTest : public testing::Test {
 protected:
  KestrixReopenTest() : device(backend.add(kReopenPort)) { port.SetDevice(kReopenPort); }

  StatusProbe first;  // both outlive the component, whose engine may hold their handlers
  StatusProbe second;
  FakeBackend backend;
  std::shared_ptr<FakeDevice> device;
  TKestrix port;
};

// Unread bytes keep the reader thread reporting `HR_CanRead` through the engine's hook; an
// `Open` of the open port must not replace that hook under it.
TEST_F(KestrixReopenTest, OpenWhileOpenLeavesTheHookTheReaderThreadIsCalling) {
  port.SetOnStatus(first.handler());
  port.Open();
  device->pushInput("unread");
  ASSERT_TRUE(pumpUntil([&] { return first.count(HR_CanRead) >= 3; }));

  port.SetOnStatus(second.handler());
  for (int i = 0; i < 200; ++i) {
    port.Open();
    ProcessMessages();
  }
  const int before = first.count(HR_CanRead);
  ASSERT_TRUE(pumpUntil([&] { return first.count(HR_CanRead) > before + 3; }));
  EXPECT_EQ(second.count(HR_CanRead), 0) << "Open while open does nothing";
  port.Close();

  port.Open();
  EXPECT_EQ(second.count(HR_Connect), 1) << "the next Open after a close installs it";
  port.Close();
}

}  // namespace
}  // namespace quillet::test
