// What a remote port's connection goes through on its way to the TCP socket, where it is more
// than the socket itself: TLS for `rfc2217s://` and `sockets://`. The pump reads and writes
// the socket directly when there is none.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace quillet::os::remote {

class Transport {
 public:
  virtual ~Transport() = default;

  // As recv and send on the non-blocking socket: the bytes moved, 0 once the peer ended the
  // connection (receive only), or -1 with errno (EAGAIN while nothing can move yet).
  virtual ssize_t receive(std::uint8_t* data, std::size_t size) = 0;
  virtual ssize_t send(const std::uint8_t* data, std::size_t size) = 0;
  // Says goodbye in the transport's own terms, before the socket is shut; never waits.
  virtual void close() = 0;
};

}  // namespace quillet::os::remote
