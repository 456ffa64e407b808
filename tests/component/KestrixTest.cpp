// The component's own logic, against the scripted device: settings, the configure call, the
// open/close states (an open of the open port among them), failures and the pass-through calls.
#include "component/Kestrix.h"

#include <QCoreApplication>
#include <QThread>
#include <QVariant>

#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "component/PortErrors.h"
#include "component/SettingTexts.h"
#include "component/Thread.h"
#include "engine/os/SerialDeviceInfo.h"
#include "tests/support/FakeDevice.h"
#include "tests/support/Pty.h"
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

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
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
    EXPECT_EQ(firstLine(e.Message), "Could not open device " + port.Brindle()->Device());
    EXPECT_EQ(port.Brindle()->Device(), kPort);
  }
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(threadCount(), threadsBefore);
  EXPECT_NE(port.Brindle()->LastError(), sOK);

  backend.failOpen(kPort, 0);
  port.Open();
  EXPECT_TRUE(port.Active());
}

// The first line stays as it always was; the second gives the OS's reason and, where there is
// one, the way to get the port.
TEST_F(KestrixTest, AFailedOpenGivesTheReasonOnASecondLine) {
  struct Case {
    int error;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {ENOENT, {std::strerror(ENOENT)}},
      {EACCES, {std::strerror(EACCES), "dialout", "group"}},
      {EBUSY, {std::strerror(EBUSY), "Another program holds the port"}},
      {ENOTTY, {std::strerror(ENOTTY), "not a serial line", "a terminal of this machine"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    backend.failOpen(kPort, c.error);
    try {
      port.Open();
      FAIL() << "no exception";
    } catch (const Exception& e) {
      const std::size_t newline = e.Message.find('\n');
      ASSERT_NE(newline, std::string::npos) << e.Message;
      EXPECT_EQ(e.Message.substr(0, newline), "Could not open device " + kPort);
      const std::string reason = e.Message.substr(newline + 1);
      for (const std::string& word : c.words) {
        EXPECT_NE(reason.find(word), std::string::npos) << reason;
      }
    }
    EXPECT_FALSE(port.Active());
  }
}

// Who may open a port is the device's own group: the hint names it, and says dialout, the
// usual one, only when the device's group cannot be told.
TEST(KestrixOpen, TheHintOnAccessNamesTheDevicesOwnGroup) {
  EXPECT_NE(openFailureReason(EACCES, "Permission denied", "uucp").find("(uucp)"),
            std::string::npos);
  EXPECT_EQ(openFailureReason(EACCES, "Permission denied", "uucp").find("dialout"),
            std::string::npos);
  EXPECT_NE(openFailureReason(EACCES, "Permission denied").find("dialout on most systems"),
            std::string::npos);

  const std::string path = testing::TempDir() + "quillet-owned-device";
  std::ofstream(path) << "";
  const group* owner = ::getgrnam("dialout");
  if (owner == nullptr || ::chown(path.c_str(), static_cast<uid_t>(-1), owner->gr_gid) != 0) {
    std::remove(path.c_str());
    GTEST_SKIP() << "no group dialout to give the file to";
  }
  EXPECT_EQ(os::deviceGroup(path), "dialout");
  EXPECT_EQ(os::deviceGroup(path + "-missing"), "");
  std::remove(path.c_str());
}

TEST(KestrixOpen, APortThatDoesNotExistNamesTheEnginesDeviceInTheMessage) {
  TKestrix port;
  port.SetDevice("COM200");
  try {
    port.Open();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(firstLine(e.Message), "Could not open device " + port.Brindle()->Device());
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
  port.SetOnRxData([&](QObject* from) {
    sender = from;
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

// Arriving bytes keep the reader thread reporting `HR_CanRead` through the engine's hook; an
// `Open` of the open port must not replace that hook under it.
TEST_F(KestrixReopenTest, OpenWhileOpenLeavesTheHookTheReaderThreadIsCalling) {
  port.SetOnStatus(first.handler());
  port.SetOnRxData([&](QObject*) { port.ReadData(); });
  port.Open();
  const auto arriving = [&](int atLeast) {
    return pumpUntil([&] {
      device->pushInput("more");
      return first.count(HR_CanRead) >= atLeast;
    });
  };
  ASSERT_TRUE(arriving(3));

  port.SetOnStatus(second.handler());
  for (int i = 0; i < 200; ++i) {
    device->pushInput("x");
    port.Open();
    ProcessMessages();
  }
  ASSERT_TRUE(arriving(first.count(HR_CanRead) + 3));
  EXPECT_EQ(second.count(HR_CanRead), 0) << "Open while open does nothing";
  port.Close();

  port.Open();
  EXPECT_EQ(second.count(HR_Connect), 1) << "the next Open after a close installs it";
  port.Close();
}

// A long name, so that reading it after the component freed it would touch freed memory.
const std::string kLongPort = "fake://kestrix-with-a-name-too-long-for-the-small-string-buffer";

// Each way of destroying an open component that used to end the program or read freed
// memory: the destructor lets nothing out, and the port is released.
TEST(KestrixDestroy, NoExceptionLeavesAndThePortIsReleased) {
  struct Case {
    const char* label;
    std::function<void(TKestrix&, FakeDevice&)> arrange;
  };
  const Case cases[] = {
      {"a status handler that throws on the close event",
       [](TKestrix& p, FakeDevice&) {
         p.SetOnStatus([](TBlockSerial*, THookSerialReason reason, const std::string&) {
           if (reason == HR_SerialClose) {
             throw std::runtime_error("close handler failed");
           }
         });
       }},
      {"RaiseExcept with a vanished device",
       [](TKestrix& p, FakeDevice& d) {
         p.Brindle()->SetRaiseExcept(true);
         p.Open();
         d.hangUp();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeBackend backend;
    auto device = backend.add(kLongPort);
    auto owned = std::make_unique<TKestrix>();
    owned->SetDevice(kLongPort);
    c.arrange(*owned, *device);
    if (!owned->Active()) {
      owned->Open();
    }
    owned.reset();
    EXPECT_TRUE(device->closed());
  }
}

// The engine reports its last close event as it goes; a handler that reads the component
// then finds it whole.
TEST(KestrixDestroy, TheEnginesLastCloseEventFindsTheComponentWhole) {
  FakeBackend backend;
  auto device = backend.add(kLongPort);
  auto owned = std::make_unique<TKestrix>();
  TKestrix* const component = owned.get();
  std::vector<std::string> seen;
  owned->SetDevice(kLongPort);
  owned->SetOnStatus([&](TBlockSerial* sender, THookSerialReason reason, const std::string&) {
    if (reason == HR_SerialClose) {
      seen.push_back(component->Device() + " " + std::to_string(component->Active()) + " " +
                     std::to_string(component->Brindle() == sender));
    }
  });
  owned->Open();
  owned.reset();
  ASSERT_EQ(seen.size(), 2u) << "the close, then the engine's own at its end";
  EXPECT_EQ(seen[1], kLongPort + " 0 1");
}

TEST(KestrixDestroy, DeletingTheComponentFromItsOwnDataHandlerClosesThePort) {
  FakeBackend backend;
  auto device = backend.add(kPort);
  auto* owned = new TKestrix();
  bool deleted = false;
  owned->SetDevice(kPort);
  owned->SetOnRxData([&](QObject*) {
    delete owned;
    deleted = true;
  });
  owned->Open();
  device->pushInput("last words");
  ASSERT_TRUE(pumpUntil([&] { return deleted; }));
  EXPECT_TRUE(device->closed());
}

// Whatever a status handler throws, `Active` and the port's handle agree afterwards.
TEST_F(KestrixTest, AThrowingStatusHandlerLeavesActiveAndTheHandleInAgreement) {
  for (const THookSerialReason failing : {HR_Connect, HR_SerialClose}) {
    SCOPED_TRACE(failing);
    port.SetOnStatus([failing](TBlockSerial*, THookSerialReason reason, const std::string&) {
      if (reason == failing) {
        throw std::runtime_error("status handler failed");
      }
    });
    if (failing == HR_Connect) {
      EXPECT_THROW(port.Open(), std::runtime_error);
    } else {
      port.Open();
      EXPECT_THROW(port.Close(), std::runtime_error);
    }
    EXPECT_FALSE(port.Active());
    EXPECT_EQ(port.Brindle()->Handle(), os::InvalidHandle);
    EXPECT_TRUE(device->closed()) << "released, so that another program may have it";
    port.SetOnStatus(probe.handler());
    port.Open();
    EXPECT_TRUE(port.Active()) << "and it opens again";
    port.Close();
  }
}

// The line refuses 1.5 stop bits with 8 data bits: the component says so, naming the
// settings and the engine's reason, and forgets it once the line takes the settings.
TEST_F(KestrixTest, SettingsTheLineRefusesAreNamedWithTheReason) {
  port.SetBaudRate(br_57600);
  port.SetStopBits(sbOneAndHalf);
  port.Open();
  const std::string refusal = port.ConfigRefusal();
  for (const std::string& word :
       {std::string("57600"), std::string("1.5"), std::string(std::strerror(EINVAL))}) {
    EXPECT_NE(refusal.find(word), std::string::npos) << refusal;
  }
  EXPECT_NE(device->dcb().BaudRate, 57600u) << "the port keeps its previous settings";
  port.SetStopBits(sbOne);
  EXPECT_EQ(port.ConfigRefusal(), "");
  EXPECT_EQ(device->dcb().BaudRate, 57600u);
}

// Collects the notices of settings that the line kept otherwise, with the state of the port at
// each one.
struct NotTakenNotices {
  explicit NotTakenNotices(TKestrix& port) {
    port.OnSettingsNotTaken = [this, &port](QObject* sender, const std::string& differences) {
      EXPECT_EQ(sender, &port);
      EXPECT_TRUE(port.Active()) << "told once the port is open";
      texts.push_back(differences);
    };
  }
  std::vector<std::string> take() { return std::exchange(texts, {}); }
  std::vector<std::string> texts;
};

// A UART that keeps its old rate above 115200: the open goes through with one notice that
// names the rate asked and kept, a change it does take brings none, a change it does not take
// brings one, and the reader thread runs throughout.
TEST_F(KestrixTest, SettingsTheLineKeptOtherwiseAreToldOncePerConfigure) {
  device->keepOtherSettings([](os::Dcb& d) {
    if (d.BaudRate > 115200) {
      d.BaudRate = 9600;
    }
  });
  NotTakenNotices notices(port);
  port.SetBaudRate(br230400);
  EXPECT_TRUE(notices.take().empty()) << "nothing is configured while closed";
  port.Open();
  EXPECT_TRUE(port.Active());
  EXPECT_EQ(
      notices.take(),
      (std::vector<std::string>{"Setting not taken by the line: 230400 baud asked, 9600 kept"}));
  EXPECT_EQ(port.ConfigRefusal(), "") << "taken, not refused";
  port.SetParity(pEven);
  EXPECT_EQ(
      notices.take(),
      (std::vector<std::string>{"Setting not taken by the line: 230400 baud asked, 9600 kept"}));
  port.SetBaudRate(br115200);
  EXPECT_TRUE(notices.take().empty());
  device->pushInput("still reading");
  std::string received;
  port.SetOnRxData([&](QObject*) { received += port.ReadData(); });
  EXPECT_TRUE(pumpUntil([&] { return received == "still reading"; }));
  port.Close();
  EXPECT_TRUE(notices.take().empty());
}

// An engine that raises does not fail the open for it either.
TEST_F(KestrixTest, ASettingNotTakenDoesNotFailAnOpenThatRaises) {
  device->keepOtherSettings([](os::Dcb& d) { d.ByteSize = 8; });
  NotTakenNotices notices(port);
  port.Brindle()->SetRaiseExcept(true);
  port.SetDataBits(db7bits);
  port.Open();
  EXPECT_TRUE(port.Active());
  EXPECT_EQ(notices.take(),
            (std::vector<std::string>{"Setting not taken by the line: 7 data bits asked, 8 kept"}));
  port.Close();
}

// The real backends: a pseudo-terminal keeps eight bits without parity, the loopback keeps all.
TEST(KestrixNotTaken, APseudoTerminalKeeps8N1AndTheLoopbackKeepsAll) {
  struct Case {
    bool pty;
    TDataBits bits;
    TParity parity;
    std::vector<std::string> notices;
  };
  const bool keepsFrame = ptyKeepsFrame();
  const std::string sevenEven =
      "Setting not taken by the line: 7 data bits asked, 8 kept; even parity asked, none kept";
  const std::vector<Case> table{
      {true, db8bits, pNone, {}},
      {true, db7bits, pEven, keepsFrame ? std::vector<std::string>{} : std::vector{sevenEven}},
      {false, db7bits, pEven, {}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(std::string(c.pty ? "pty " : "loop ") + DataBitsToStr(c.bits));
    Pty pty;
    TKestrix port;
    NotTakenNotices notices(port);
    port.SetDevice(c.pty ? pty.slavePath() : "loop://");
    port.SetBaudRate(br__9600);
    port.SetDataBits(c.bits);
    port.SetParity(c.parity);
    port.Open();
    EXPECT_TRUE(port.Active());
    EXPECT_EQ(notices.take(), c.notices);
    port.Close();
  }
}

}  // namespace
}  // namespace quillet::test
