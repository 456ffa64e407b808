// Line reception over data cut at random: the fuzz input decides the bytes, where they are cut
// into packets, the terminator, line-end conversion, the line length limit and the time-out
// mode. Every call must give what a plain model of the reception rules gives on the same
// packets, without a limit the lines must not depend on the cuts at all, and with a limit the
// text held and the memory asked for stay within the limit plus one packet.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/Helpers.h"
#include "tests/fuzz/ScriptedSerial.h"
#include "tests/support/AllocationProbe.h"
#include "tests/support/FakeDevice.h"

namespace {

struct Settings {
  std::string terminator;
  bool convert = false;
  int maxLineLength = 0;
  int timeout = 0;
  bool interPacket = true;
};

struct Outcome {
  std::string line;
  int error = sOK;
  std::string buffer;
};

[[noreturn]] void fail(const char* what, const Outcome& got, const Outcome& want) {
  std::fprintf(stderr, "%s: got line %zu bytes error %d buffer %zu bytes; want %zu, %d, %zu\n",
               what, got.line.size(), got.error, got.buffer.size(), want.line.size(), want.error,
               want.buffer.size());
  std::abort();
}

// The reception rules as written, searching the whole gathered text after every packet.
class Model {
 public:
  Model(const std::vector<std::string>& packets, const Settings& settings)
      : packets_(packets), s_(settings) {}

  Outcome recvTerminated() {
    if (s_.terminator.empty())
      return {"", sOK, buffer_};
    bool convert = s_.convert && s_.terminator == "\r\n";
    std::string text;
    std::size_t pos = std::string::npos;
    std::size_t length = 0;
    int error = sOK;
    while (true) {
      if (!buffer_.empty()) {
        text += buffer_;
        buffer_.clear();
      } else if (next_ < packets_.size()) {
        text += packets_[next_++];
      } else {
        error = ErrTimeout;
        break;
      }
      pos = std::string::npos;
      if (!text.empty()) {
        if (convert) {
          findConverted(text, pos, length);
        } else {
          pos = text.find(s_.terminator);
          length = s_.terminator.size();
        }
      }
      if (s_.maxLineLength != 0 && text.size() > static_cast<std::size_t>(s_.maxLineLength)) {
        error = ErrMaxBuffer;
        break;
      }
      if (pos != std::string::npos)
        break;
      // The fake clock stands still, so a whole-call budget runs out only when it was empty.
      if (!s_.interPacket && s_.timeout <= 0) {
        error = ErrTimeout;
        break;
      }
    }
    std::string line;
    if (pos != std::string::npos) {
      line = text.substr(0, pos);
      text.erase(0, pos + length);
    }
    buffer_ = text;
    return {line, error, buffer_};
  }

  void clearBuffer() { buffer_.clear(); }

 private:
  void findConverted(std::string& text, std::size_t& pos, std::size_t& length) {
    if (lastCR_ && text[0] == LF)
      text.erase(0, 1);
    if (lastLF_ && !text.empty() && text[0] == CR)
      text.erase(0, 1);
    lastCR_ = lastLF_ = false;
    pos = text.find_first_of("\r\n");
    if (pos == std::string::npos)
      return;
    char partner = text[pos] == CR ? LF : CR;
    length = pos + 1 < text.size() && text[pos + 1] == partner ? 2 : 1;
    if (length == 1) {
      lastCR_ = text[pos] == CR;
      lastLF_ = text[pos] == LF;
    }
  }

  const std::vector<std::string>& packets_;
  Settings s_;
  std::string buffer_;
  std::size_t next_ = 0;
  bool lastCR_ = false;
  bool lastLF_ = false;
};

// The lines of the whole stream, cut nowhere, and the text after the last of them.
std::vector<std::string> wholeStreamLines(const std::string& stream, const Settings& s,
                                          std::string& rest) {
  bool convert = s.convert && s.terminator == "\r\n";
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (true) {
    std::size_t pos = convert ? stream.find_first_of("\r\n", at) : stream.find(s.terminator, at);
    if (pos == std::string::npos)
      break;
    std::size_t length = s.terminator.size();
    if (convert) {
      char partner = stream[pos] == CR ? LF : CR;
      length = pos + 1 < stream.size() && stream[pos + 1] == partner ? 2 : 1;
    }
    lines.push_back(stream.substr(at, pos - at));
    at = pos + length;
  }
  rest = stream.substr(at);
  return lines;
}

Settings readSettings(FuzzedDataProvider& in) {
  Settings s;
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      s.terminator = "\r\n";
      break;
    case 1:
      s.terminator = "\n";
      break;
    case 2:
      s.terminator = "\r";
      break;
    case 3:
      s.terminator = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(1, 4));
      break;
    default:
      break;  // empty: no line can end
  }
  s.convert = in.ConsumeBool();
  s.maxLineLength = in.ConsumeBool() ? in.ConsumeIntegralInRange(1, 64) : 0;
  s.interPacket = in.ConsumeBool();
  s.timeout = in.ConsumeIntegralInRange(-1, 1) * 100;
  return s;
}

// Bytes from a small alphabet of line ends, the terminator and letters, so that short inputs
// already meet every kind of line end; or bytes as they stand.
std::vector<std::string> readPackets(FuzzedDataProvider& in, const Settings& s) {
  bool alphabet = in.ConsumeBool();
  std::string letters = "\r\nab" + s.terminator;
  std::vector<std::string> packets;
  while (in.remaining_bytes() > 0) {
    std::string packet = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 24));
    if (alphabet) {
      for (char& c : packet)
        c = letters[static_cast<unsigned char>(c) % letters.size()];
    }
    packets.push_back(packet);
  }
  return packets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillet::test::FakeClock clock;
  FuzzedDataProvider in(data, size);
  Settings s = readSettings(in);
  std::vector<std::string> packets = readPackets(in, s);

  quillet::test::ScriptedSerial serial(packets);
  serial.SetConvertLineEnd(s.convert);
  serial.SetMaxLineLength(s.maxLineLength);
  serial.SetInterPacketTimeout(s.interPacket);
  Model model(packets, s);

  std::size_t largestPacket = 0;
  std::string stream;
  for (const auto& p : packets) {
    largestPacket = std::max(largestPacket, p.size());
    stream += p;
  }

  std::vector<std::string> lines;
  // Every call takes a packet or ends a line, so this many calls reach the end of the script.
  std::size_t calls = packets.size() + stream.size() + 2;
  for (std::size_t call = 0; call < calls; ++call) {
    Outcome want = model.recvTerminated();
    Outcome got;
    std::size_t largest = 0;
    {
      quillet::test::AllocationProbe probe;
      got.line = serial.RecvTerminated(s.timeout, s.terminator);
      largest = probe.largest();
    }
    got.error = serial.LastError();
    got.buffer = serial.LineBuffer();
    if (got.line != want.line || got.error != want.error || got.buffer != want.buffer)
      fail("call differs from the model", got, want);
    if (s.maxLineLength != 0) {
      std::size_t bound = static_cast<std::size_t>(s.maxLineLength) + largestPacket;
      if (got.line.size() + got.buffer.size() > bound)
        fail("held more than the limit and one packet", got, want);
      // A growing string may ask for twice what it holds.
      if (largest > 2 * bound + 64)
        fail("allocated more than the limit and one packet", got, want);
    }
    if (got.error == sOK)
      lines.push_back(got.line);
    if (got.error == ErrMaxBuffer) {
      // The caller's way out of a line that is too long: drop what is held.
      serial.SetLineBuffer("");
      model.clearBuffer();
    }
    if (got.error == ErrTimeout && serial.exhausted())
      break;
    if (s.terminator.empty())
      break;
  }

  // An empty whole-call budget lets each call look only at what it holds, so the script is not
  // read to its end then.
  bool readsToTheEnd = s.interPacket || s.timeout > 0;
  if (s.maxLineLength == 0 && !s.terminator.empty() && readsToTheEnd) {
    std::string rest;
    if (lines != wholeStreamLines(stream, s, rest) || serial.LineBuffer() != rest) {
      std::fprintf(stderr, "lines depend on where the data was cut\n");
      std::abort();
    }
  }
  return 0;
}
