#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/BlockSerial.h"
#include "engine/os/Comm_p.h"
#include "tests/engine/EngineFixture.h"

namespace quillet::test {
namespace {

TEST(ErrorModel, NewEngineIsClosedWithDefaults) {
  ProbeSerial serial;
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_EQ(serial.LastErrorDesc(), "OK");
  EXPECT_EQ(serial.Handle(), os::InvalidHandle);
  EXPECT_FALSE(serial.RaiseExcept());
  EXPECT_EQ(serial.DeadlockTimeout(), 30000);
  EXPECT_EQ(serial.AtTimeout(), 1000);
  EXPECT_TRUE(serial.InterPacketTimeout());
  EXPECT_TRUE(serial.LinuxLock());
  EXPECT_EQ(serial.MaxLineLength(), 0);
  EXPECT_EQ(serial.recvBuffer(), 4096);
  EXPECT_EQ(serial.comNr(), PortIsClosed);
  EXPECT_FALSE(serial.active());
  EXPECT_EQ(serial.Device(), "");
  EXPECT_EQ(serial.LineBuffer(), "");
}

TEST(ErrorModel, EngineCodesHaveTheirOwnTexts) {
  const std::vector<std::pair<int, std::string>> table{
      {0, "OK"},
      {9991, "Port owned by other process"},
      {9992, "Instance already in use"},
      {9993, "Wrong parameter at call"},
      {9994, "Instance not yet connected"},
      {9995, "No device answer detected"},
      {9996, "Maximal buffer length exceeded"},
      {9997, "Timeout during operation"},
      {9998, "Reading of data failed"},
      {9999, "Receive framing error"},
      {10000, "Receive Overrun Error"},
      {10001, "Receive Queue overflow"},
      {10002, "Receive Parity Error"},
      {10003, "Tranceive Queue is full"},
      {10100, "Setting not taken by the line"},
  };
  for (const auto& [code, text] : table)
    EXPECT_EQ(TBlockSerial::GetErrorDesc(code), text) << code;
}

TEST(ErrorModel, OtherCodesHaveTheSystemsText) {
  for (int code : {9990, 10004, -1, EBUSY, ENOENT})
    EXPECT_EQ(TBlockSerial::GetErrorDesc(code), os::formatMessage(code)) << code;
  EXPECT_EQ(TBlockSerial::GetErrorDesc(EBUSY), "Device or resource busy");
}

TEST(ErrorModel, SerialCheckTakesTheOsCodeOnlyForAFailure) {
  TBlockSerial serial;
  os::setLastError(ENOENT);
  EXPECT_EQ(serial.SerialCheck(sErr), ENOENT);
  EXPECT_EQ(serial.LastError(), ENOENT);
  EXPECT_EQ(serial.LastErrorDesc(), os::formatMessage(ENOENT));
  for (int result : {0, 5}) {
    serial.SetBrindleError(ErrTimeout);
    EXPECT_EQ(serial.SerialCheck(result), sOK);
    EXPECT_EQ(serial.LastError(), sOK);
    EXPECT_EQ(serial.LastErrorDesc(), "OK");
  }
}

TEST(ErrorModel, RaiseBrindleErrorThrowsOnlyWhenAsked) {
  TBlockSerial serial;
  serial.RaiseBrindleError(ErrPortNotOpen);
  EXPECT_EQ(serial.LastError(), ErrPortNotOpen);
  EXPECT_EQ(serial.LastErrorDesc(), "Instance not yet connected");

  serial.SetRaiseExcept(true);
  try {
    serial.RaiseBrindleError(ErrPortNotOpen);
    FAIL() << "no exception";
  } catch (const EBrindleError& e) {
    EXPECT_STREQ(e.what(), "Communication error 9994: Instance not yet connected");
    EXPECT_EQ(e.Message, "Communication error 9994: Instance not yet connected");
    EXPECT_EQ(e.ErrorCode, 9994);
    EXPECT_EQ(e.ErrorMessage, "Instance not yet connected");
  }
  EXPECT_EQ(serial.LastError(), ErrPortNotOpen);
}

TEST(ErrorModel, ExceptCheckIsSilentWithoutAnError) {
  TBlockSerial serial;
  for (bool raise : {false, true}) {
    serial.SetRaiseExcept(raise);
    serial.SetBrindleError(sOK);
    EXPECT_NO_THROW(serial.ExceptCheck());
  }
  serial.SetBrindleError(ErrTimeout);
  EXPECT_THROW(serial.ExceptCheck(), EBrindleError);
  serial.SetRaiseExcept(false);
  EXPECT_NO_THROW(serial.ExceptCheck());
}

TEST(ErrorModel, ExceptionForAnOsCodeCarriesTheSystemsText) {
  TBlockSerial serial;
  serial.SetRaiseExcept(true);
  os::setLastError(EACCES);
  serial.SerialCheck(sErr);
  try {
    serial.ExceptCheck();
    FAIL() << "no exception";
  } catch (const EBrindleError& e) {
    EXPECT_EQ(e.ErrorCode, EACCES);
    EXPECT_EQ(e.Message,
              "Communication error " + std::to_string(EACCES) + ": " + os::formatMessage(EACCES));
  }
}

TEST(ErrorModel, DoStatusPassesTheEngineToTheHook) {
  TBlockSerial serial;
  serial.DoStatus(HR_Wait, "5");  // no hook: nothing happens
  std::vector<Event> seen;
  serial.SetOnStatus([&](TBlockSerial* sender, THookSerialReason reason, const std::string& v) {
    EXPECT_EQ(sender, &serial);
    seen.emplace_back(reason, v);
  });
  serial.DoStatus(HR_Wait, "5");
  EXPECT_EQ(seen, (std::vector<Event>{{HR_Wait, "5"}}));
  serial.SetOnStatus(nullptr);
}

TEST(ErrorModel, DestroyingAClosedEngineReportsOneClose) {
  std::vector<Event> seen;
  {
    TBlockSerial serial;
    serial.SetOnStatus([&](TBlockSerial*, THookSerialReason reason, const std::string& v) {
      seen.emplace_back(reason, v);
    });
  }
  EXPECT_EQ(seen, (std::vector<Event>{{HR_SerialClose, ""}}));
}

TEST(ErrorModel, VersionNeedsNoInstance) {
  EXPECT_EQ(TBlockSerial::Version(), "Brindle Kestrix 1.0");
  TBlockSerial serial;
  EXPECT_EQ(serial.GetVersion(), "Brindle Kestrix 1.0");
}

// The reader thread records outcomes and reads the look-ahead while the owner's thread does the
// same; the sanitizer builds check that nothing races.
TEST(ErrorModel, SharedStateIsSafeFromTwoThreads) {
  TBlockSerial serial;
  std::thread other([&] {
    for (int i = 0; i < 2000; ++i) {
      serial.SetBrindleError(i % 2 ? ErrTimeout : sOK);
      serial.SetLineBuffer(std::string(static_cast<std::size_t>(i % 7), 'x'));
    }
  });
  for (int i = 0; i < 2000; ++i) {
    int code = serial.LastError();
    EXPECT_TRUE(code == sOK || code == ErrTimeout);
    EXPECT_LE(serial.LineBuffer().size(), 6u);
    serial.LastErrorDesc();
  }
  other.join();
}

// A thread that stays alive, and so keeps its id, while it runs the calls given to it: a thread
// started for each call could take the id of one that ended, and with it that one's outcome.
class KeptThread {
 public:
  KeptThread() : thread_([this] { serve(); }) {}
  ~KeptThread() {
    run({});
    thread_.join();
  }
  KeptThread(const KeptThread&) = delete;
  KeptThread& operator=(const KeptThread&) = delete;

  // Runs `call` on the thread and waits for it; an empty one ends the thread.
  void run(std::function<void()> call) {
    std::unique_lock lock(mutex_);
    call_ = std::move(call);
    pending_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !pending_; });
  }

 private:
  void serve() {
    bool ending = false;
    while (!ending) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return pending_; });
      ending = !call_;
      if (call_)
        call_();
      pending_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> call_;
  bool pending_ = false;
  std::thread thread_;  // last, so that it starts once the rest is built
};

// Each thread reads its own last outcome, whatever the others recorded since; a thread that
// recorded none reads the latest of any. A success repeated by the thread whose success is the
// latest must stay the latest after another thread's failure, and so must a failure after it.
TEST(ErrorModel, EachThreadReadsItsOwnOutcomeAndANewcomerTheLatest) {
  TBlockSerial serial;
  KeptThread other;
  KeptThread newcomer;
  auto latest = [&] {
    std::pair<int, std::string> outcome;
    newcomer.run([&] { outcome = {serial.LastError(), serial.LastErrorDesc()}; });
    return outcome;
  };
  serial.SetBrindleError(sOK);
  serial.SetBrindleError(sOK);
  other.run([&] {
    serial.SetBrindleError(ErrTimeout);
    EXPECT_EQ(serial.LastError(), ErrTimeout);
  });
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_EQ(serial.LastErrorDesc(), "OK");
  EXPECT_EQ(latest(), std::pair(ErrTimeout, std::string("Timeout during operation")));

  serial.SetBrindleError(sOK);
  EXPECT_EQ(latest(), std::pair(sOK, std::string("OK")));
  serial.SetBrindleError(sOK);
  other.run([&] { serial.SetBrindleError(ErrFrame); });
  serial.SetBrindleError(sOK);
  EXPECT_EQ(latest(), std::pair(sOK, std::string("OK")));
  other.run([&] { EXPECT_EQ(serial.LastError(), ErrFrame); });

  serial.SetBrindleError(ErrMaxBuffer);
  EXPECT_EQ(serial.LastError(), ErrMaxBuffer);
  EXPECT_EQ(latest().first, ErrMaxBuffer);
  serial.SetBrindleError(sOK);
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_EQ(latest().first, sOK);
}

// The table of outcomes keeps the threads that used the engine last: one that fails now and
// then among many that succeed keeps its own outcome however many came since its first one.
TEST(ErrorModel, AThreadThatKeepsUsingTheEngineKeepsItsOutcome) {
  TBlockSerial serial;
  KeptThread failing;
  std::vector<std::unique_ptr<KeptThread>> others;
  for (int i = 0; i < 16; ++i)
    others.push_back(std::make_unique<KeptThread>());
  failing.run([&] { serial.SetBrindleError(ErrTimeout); });
  for (int i = 0; i < 15; ++i)
    others[static_cast<std::size_t>(i)]->run([&] { serial.SetBrindleError(sOK); });
  failing.run([&] { serial.SetBrindleError(ErrTimeout); });
  others[15]->run([&] { serial.SetBrindleError(sOK); });
  failing.run([&] { EXPECT_EQ(serial.LastError(), ErrTimeout); });
  others[0]->run([&] { EXPECT_EQ(serial.LastError(), sOK); });
}

// A new thread may get the id of one that ended; it still reads the latest outcome of any
// thread, never the ended one's.
TEST(ErrorModel, ANewThreadNeverReadsTheOutcomeOfAnEndedOne) {
  TBlockSerial serial;
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE(run);
    std::thread([&] { serial.SetBrindleError(ErrTimeout); }).join();
    serial.SetBrindleError(sOK);
    int seen = -1;
    std::thread([&] { seen = serial.LastError(); }).join();
    EXPECT_EQ(seen, sOK);
  }
}

}  // namespace
}  // namespace quillet::test
