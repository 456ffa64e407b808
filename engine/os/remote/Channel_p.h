// What a remote port's protocol needs of the thread that carries its connection (on Linux the
// pump, engine/os/linux/remote/Pump_p.h): a turn at the outgoing wire, a wait for what the
// peer's bytes bring, and why the connection ended. The codes it gives are the host's.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "engine/os/remote/Codec_p.h"

namespace quillet::os::remote {

class Channel {
 public:
  virtual ~Channel() = default;

  // Runs `step` under the channel's lock, with the outgoing wire: what it appends is sent ahead
  // of any data not yet taken from the device.
  virtual void exchange(const std::function<void(Bytes& wire)>& step) = 0;

  enum class Outcome { Done, TimedOut, LinkDown };
  // Waits, under the channel's lock, until `done` holds, the connection ends or `timeout`
  // passes.
  virtual Outcome await(std::chrono::milliseconds timeout, const std::function<bool()>& done) = 0;

  // 0 while the connection is up or the device still has data of it to read, else why it
  // ended.
  virtual int linkError() = 0;
  // Why the connection ended, as soon as it has (0 while it is up).
  virtual int endReason() = 0;
  // True while the peer's first data is held back for the device and holds `text`.
  virtual bool heldInputHas(std::string_view text) = 0;
};

}  // namespace quillet::os::remote
