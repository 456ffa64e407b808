// The AT-modem dialogue: one command line out, answer lines in until a final answer. Answer
// lines may end in any of CR, LF, CR LF or LF CR, so line-end conversion is on for the dialogue
// and the caller's setting comes back afterwards whatever happens.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/BlockSerial.h"
#include "engine/Helpers.h"
#include "engine/ScopedFlag_p.h"

namespace {

enum class Verdict { Pending, Success, Failure };

Verdict commandVerdict(const std::string& line) {
  if (line == "OK")
    return Verdict::Success;
  if (line == "ERROR")
    return Verdict::Failure;
  return Verdict::Pending;
}

Verdict dialVerdict(const std::string& line) {
  for (const char* failure : {"NO CARRIER", "ERROR", "BUSY", "NO DIALTONE"}) {
    if (line == failure)
      return Verdict::Failure;
  }
  return line.starts_with("CONNECT") ? Verdict::Success : Verdict::Pending;
}

// Sends `command` and gathers every answer line but the echo, each followed by CR LF, until a
// final answer or a failed receive (whose empty line is gathered too).
std::string converse(TBlockSerial& port, const std::string& command, int lineWait,
                     Verdict (*judge)(const std::string&), bool& success) {
  std::string answer;
  port.SendString(command + CR);
  do {
    const std::string line = port.RecvString(lineWait);
    if (line != command)
      answer += line + CRLF;
    const Verdict verdict = judge(line);
    if (verdict != Verdict::Pending) {
      success = verdict == Verdict::Success;
      break;
    }
  } while (port.LastError() == sOK);
  return answer;
}

// A dial waits 90 times as long for each line; saturated so that a huge `AtTimeout` cannot
// overflow into a negative wait.
int dialLineWait(int atTimeout) {
  const std::int64_t wait = std::int64_t{90} * atTimeout;
  return static_cast<int>(std::clamp<std::int64_t>(wait, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

}  // namespace

std::string TBlockSerial::ATCommand(const std::string& Value) {
  FAtResult = false;
  const quillet::ScopedFlag conversion(FConvertLineEnd, true);
  return converse(*this, Value, FAtTimeout, commandVerdict, FAtResult);
}

std::string TBlockSerial::ATConnect(const std::string& Value) {
  FAtResult = false;
  const quillet::ScopedFlag conversion(FConvertLineEnd, true);
  return converse(*this, Value, dialLineWait(FAtTimeout), dialVerdict, FAtResult);
}
