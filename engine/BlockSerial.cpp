// The engine object itself: construction and destruction, the error model, the status hook and
// the guarded access to the state that the reader thread shares with the owner's thread.
#include "engine/BlockSerial.h"
#include "engine/BlockSerial_p.h"
#include "engine/os/Comm_p.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

namespace os = quillet::os;

namespace {

std::string communicationError(int errorCode, const std::string& errorMessage) {
  return "Communication error " + std::to_string(errorCode) + ": " + errorMessage;
}

// The engine's own texts, indexed from ErrAlreadyOwned.
constexpr std::array<const char*, 13> engineTexts{
    "Port owned by other process", "Instance already in use",   "Wrong parameter at call",
    "Instance not yet connected",  "No device answer detected", "Maximal buffer length exceeded",
    "Timeout during operation",    "Reading of data failed",    "Receive framing error",
    "Receive Overrun Error",       "Receive Queue overflow",    "Receive Parity Error",
    "Tranceive Queue is full",
};

// The number of the calling thread: drawn at its first use, from a count that never gives one
// out twice. A plain value with no destructor, so nothing runs at the thread's exit.
std::atomic<std::uint64_t> threadsNumbered{0};
thread_local std::uint64_t threadNumber = 0;

template <typename Outcomes>
auto leastRecentlyUsed(Outcomes& outcomes) {
  return std::min_element(outcomes.begin(), outcomes.end(),
                          [](const auto& a, const auto& b) { return a.lastUse < b.lastUse; });
}

[[gnu::hot]] std::uint64_t callerNumber() {
  if (threadNumber == 0)
    threadNumber = threadsNumbered.fetch_add(1, std::memory_order_relaxed) + 1;
  return threadNumber;
}

}  // namespace

EBrindleError::EBrindleError(int errorCode, const std::string& errorMessage)
    : Exception(communicationError(errorCode, errorMessage)),
      ErrorCode(errorCode),
      ErrorMessage(errorMessage) {}

TBlockSerial::TBlockSerial() : d_(std::make_unique<Private>(*this)) {
  SetBrindleError(sOK);
}

TBlockSerial::~TBlockSerial() {
  // A destructor that lets an exception out ends the program; the close itself completes even
  // when its purge throws, so nothing is lost by stopping the exception here.
  try {
    CloseSocket();
  } catch (...) {
  }
}

std::string TBlockSerial::GetVersion() const {
  return Version();
}

std::string TBlockSerial::Version() {
  return "Brindle Kestrix 1.0";
}

std::string TBlockSerial::GetErrorDesc(int ErrorCode) {
  if (ErrorCode == sOK)
    return "OK";
  if (ErrorCode >= ErrAlreadyOwned && ErrorCode <= ErrTxFull)
    return engineTexts[static_cast<std::size_t>(ErrorCode - ErrAlreadyOwned)];
  if (ErrorCode == ErrSettingNotTaken)
    return "Setting not taken by the line";
  std::string text = os::formatMessage(ErrorCode);
  if (text.ends_with("\r\n"))
    text.resize(text.size() - 2);
  return text;
}

[[gnu::hot]] void TBlockSerial::SetBrindleError(int ErrNumber) {
  // Most calls record a success that the thread holds already: no text is needed for that.
  if (d_->holdsSuccess(ErrNumber))
    return;
  d_->recordOutcome(ErrNumber, true);
}

int TBlockSerial::SerialCheck(int SerialResult) {
  int code = SerialResult == sErr ? os::getLastError() : sOK;
  d_->recordOutcome(code, true);
  return code;
}

void TBlockSerial::recordErrorCode(int Code) {
  d_->recordOutcome(Code, false);
}

// Every operation records its outcome several times over, mostly the same one: a success of the
// thread whose success is the latest outcome changes nothing and takes no lock; otherwise the
// common case finds its entry and copies no text that is already there.
[[gnu::hot]] bool TBlockSerial::Private::holdsSuccess(int Code) const {
  return Code == sOK && okHolder.load(std::memory_order_relaxed) == callerNumber();
}

void TBlockSerial::Private::recordOutcome(int Code, bool Describe) {
  if (holdsSuccess(Code))
    return;
  std::lock_guard lock(shared);
  ThreadOutcome& own = ownOutcomeForUpdate();
  // A failure met at each poll (a line query that the device refuses) keeps the text that it
  // got the first time: forming it asks the C library's message catalogue.
  const bool describedAlready = own.described && own.code == Code;
  if (Describe && !describedAlready)
    own.text = GetErrorDesc(Code);
  own.described = Describe || describedAlready;
  own.code = Code;
  publishOutcome(own);
}

void TBlockSerial::Private::recordDetailedOutcome(int Code, std::string Text) {
  std::lock_guard lock(shared);
  ThreadOutcome& own = ownOutcomeForUpdate();
  own.text = std::move(Text);
  // Not the code's own text: the next record of the same code forms that again.
  own.described = false;
  own.code = Code;
  publishOutcome(own);
}

TBlockSerial::Private::ThreadOutcome& TBlockSerial::Private::ownOutcomeForUpdate() {
  okHolder.store(0, std::memory_order_relaxed);
  if (ThreadOutcome* own = ownOutcome())
    return *own;
  const ThreadOutcome added{callerNumber(), engine.FLastError, engine.FLastErrorDesc, false,
                            ++useCount};
  return outcomes.size() < KeptOutcomes ? outcomes.emplace_back(added)
                                        : (*leastRecentlyUsed(outcomes) = added);
}

void TBlockSerial::Private::publishOutcome(const ThreadOutcome& own) {
  engine.FLastError = own.code;
  if (engine.FLastErrorDesc != own.text)
    engine.FLastErrorDesc = own.text;
  if (own.code == sOK && own.described)
    okHolder.store(own.thread, std::memory_order_relaxed);
}

TBlockSerial::Private::ThreadOutcome* TBlockSerial::Private::ownOutcome() {
  const std::uint64_t caller = callerNumber();
  for (ThreadOutcome& outcome : outcomes) {
    if (outcome.thread == caller) {
      outcome.lastUse = ++useCount;
      return &outcome;
    }
  }
  return nullptr;
}

void TBlockSerial::ExceptCheck() {
  // Most engines never raise: they need not look at the outcome, which takes the lock.
  if (!FRaiseExcept)
    return;
  int code = LastError();
  if (code == ErrSettingNotTaken)
    throw EBrindleError(code, LastErrorDesc());  // names the settings, as the code alone cannot
  if (code != sOK)
    throw EBrindleError(code, GetErrorDesc(code));
}

void TBlockSerial::RaiseBrindleError(int ErrNumber) {
  SetBrindleError(ErrNumber);
  ExceptCheck();
}

void TBlockSerial::DoStatus(THookSerialReason Reason, const std::string& Value) {
  if (FOnStatus)
    FOnStatus(this, Reason, Value);
}

int TBlockSerial::LastError() const {
  if (d_->holdsSuccess(sOK))
    return sOK;
  std::lock_guard lock(d_->shared);
  const Private::ThreadOutcome* own = d_->ownOutcome();
  return own ? own->code : FLastError;
}

std::string TBlockSerial::LastErrorDesc() const {
  std::lock_guard lock(d_->shared);
  const Private::ThreadOutcome* own = d_->ownOutcome();
  return own ? own->text : FLastErrorDesc;
}

std::string TBlockSerial::LineBuffer() const {
  std::lock_guard lock(d_->shared);
  return FBuffer.substr(FBufferStart);
}

void TBlockSerial::SetLineBuffer(const std::string& v) {
  std::lock_guard lock(d_->shared);
  FBuffer = v;
  FBufferStart = 0;
}

void TBlockSerial::keepInBuffer(std::string&& Bytes, std::size_t From) {
  std::lock_guard lock(d_->shared);
  FBuffer = std::move(Bytes);
  FBufferStart = std::min(From, FBuffer.size());
}

bool TBlockSerial::BufferEmpty() const {
  std::lock_guard lock(d_->shared);
  return FBuffer.size() == FBufferStart;
}

std::size_t TBlockSerial::BufferLength() const {
  std::lock_guard lock(d_->shared);
  return FBuffer.size() - FBufferStart;
}

std::string TBlockSerial::TakeBuffer() {
  std::lock_guard lock(d_->shared);
  FBuffer.erase(0, std::exchange(FBufferStart, 0));
  return std::exchange(FBuffer, {});
}
