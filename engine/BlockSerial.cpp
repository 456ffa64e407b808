// The engine object itself: construction and destruction, the error model, the status hook and
// the guarded access to the state that the reader thread shares with the owner's thread.
#include "engine/BlockSerial.h"
#include "engine/os/Comm_p.h"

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

// The last outcome of each engine that this thread has used. An entry whose engine is gone is
// never read again and is dropped the next time the thread adds an entry.
struct ThreadOutcome {
  const TBlockSerial* engine;
  std::weak_ptr<const int> alive;
  int code;
  std::string text;
};
thread_local std::vector<ThreadOutcome> threadOutcomes;

ThreadOutcome* ownOutcome(const TBlockSerial* engine) {
  for (ThreadOutcome& outcome : threadOutcomes) {
    if (outcome.engine == engine && !outcome.alive.expired())
      return &outcome;
  }
  return nullptr;
}

}  // namespace

EBrindleError::EBrindleError(int errorCode, const std::string& errorMessage)
    : Exception(communicationError(errorCode, errorMessage)),
      ErrorCode(errorCode),
      ErrorMessage(errorMessage) {}

TBlockSerial::TBlockSerial() {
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
  std::string text = os::formatMessage(ErrorCode);
  if (text.ends_with("\r\n"))
    text.resize(text.size() - 2);
  return text;
}

void TBlockSerial::SetBrindleError(int ErrNumber) {
  const std::string text = GetErrorDesc(ErrNumber);
  recordOutcome(ErrNumber, &text);
}

int TBlockSerial::SerialCheck(int SerialResult) {
  int code = SerialResult == sErr ? os::getLastError() : sOK;
  const std::string text = GetErrorDesc(code);
  recordOutcome(code, &text);
  return code;
}

// Every operation records its outcome several times over, mostly the same one: the common case
// finds its entry and copies no text that is already there.
void TBlockSerial::recordOutcome(int Code, const std::string* Text) {
  ThreadOutcome* own = ownOutcome(this);
  if (!own) {
    std::erase_if(threadOutcomes,
                  [](const ThreadOutcome& outcome) { return outcome.alive.expired(); });
    own = &threadOutcomes.emplace_back(ThreadOutcome{this, alive_, Code, LastErrorDesc()});
  }
  own->code = Code;
  if (Text && own->text != *Text)
    own->text = *Text;
  std::lock_guard lock(shared_);
  FLastError = Code;
  FLastErrorDesc = own->text;
}

void TBlockSerial::ExceptCheck() {
  int code = LastError();
  if (FRaiseExcept && code != sOK)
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
  if (const ThreadOutcome* own = ownOutcome(this))
    return own->code;
  std::lock_guard lock(shared_);
  return FLastError;
}

std::string TBlockSerial::LastErrorDesc() const {
  if (const ThreadOutcome* own = ownOutcome(this))
    return own->text;
  std::lock_guard lock(shared_);
  return FLastErrorDesc;
}

std::string TBlockSerial::LineBuffer() const {
  std::lock_guard lock(shared_);
  return FBuffer;
}

void TBlockSerial::SetLineBuffer(const std::string& v) {
  std::lock_guard lock(shared_);
  FBuffer = v;
}

bool TBlockSerial::BufferEmpty() const {
  std::lock_guard lock(shared_);
  return FBuffer.empty();
}

std::size_t TBlockSerial::BufferLength() const {
  std::lock_guard lock(shared_);
  return FBuffer.size();
}

std::string TBlockSerial::TakeBuffer() {
  std::lock_guard lock(shared_);
  return std::exchange(FBuffer, {});
}
