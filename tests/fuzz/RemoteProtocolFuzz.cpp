// What a server sends on an RFC 2217 connection, any bytes at all, split anywhere: the session
// gives the same data, answers and state however the stream is cut; it never hands out more
// data than came in, never answers with more than it was sent, and once the protocol is broken
// it refuses everything after.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/os/remote/ComPortSession_p.h"

namespace rfc2217 = quillet::os::rfc2217;
using Bytes = std::vector<std::uint8_t>;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

struct Outcome {
  Bytes data;
  Bytes wire;
  bool ok = true;
};

// Feeds `stream` to a fresh session in the pieces `cuts` gives (each a length, 0 meaning the
// rest), and then one byte more, which a broken session must refuse too.
Outcome feed(rfc2217::Session& session, const Bytes& stream, const std::vector<std::size_t>& cuts) {
  Outcome out;
  session.open(out.wire);
  std::size_t at = 0;
  std::size_t cut = 0;
  while (at < stream.size() && out.ok) {
    std::size_t length = cut < cuts.size() && cuts[cut] > 0 ? cuts[cut] : stream.size() - at;
    length = std::min(length, stream.size() - at);
    ++cut;
    out.ok = session.decode({stream.data() + at, length}, out.data, out.wire);
    at += length;
  }
  if (!out.ok) {
    const std::uint8_t more[] = {'x'};
    if (session.decode(more, out.data, out.wire))
      fail("a broken session took more bytes");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::size_t> cuts;
  for (int i = in.ConsumeIntegralInRange(0, 8); i > 0; --i)
    cuts.push_back(in.ConsumeIntegralInRange<std::size_t>(0, 64));
  const Bytes stream = in.ConsumeRemainingBytes<std::uint8_t>();

  rfc2217::Session whole;
  rfc2217::Session pieces;
  Outcome a = feed(whole, stream, {});
  Outcome b = feed(pieces, stream, cuts);
  if (a.ok != b.ok || a.data != b.data || a.wire != b.wire)
    fail("the outcome depends on where the stream was cut");
  if (whole.ready() != pieces.ready() || whole.modemStatus() != pieces.modemStatus() ||
      whole.holdsOutput() != pieces.holdsOutput() || whole.purges() != pieces.purges() ||
      whole.reportedAll() != pieces.reportedAll())
    fail("the session's state depends on where the stream was cut");
  if (a.data.size() > stream.size())
    fail("more data out than bytes in");
  Bytes opening;
  rfc2217::Session fresh;
  fresh.open(opening);
  if (a.wire.size() > opening.size() + stream.size())
    fail("more answers than the server sent");
  return 0;
}
