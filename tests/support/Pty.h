// A pseudo-terminal pair for integration tests: the test holds the master side and plays the
// device; the engine opens the slave path like any port.
#pragma once

#include <string>

namespace quillet::test {

class Pty {
 public:
  Pty();  // raw mode on both sides; the master is non-blocking
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  int master() const { return master_; }

  // Writes all of `bytes` to the master side (the device sends).
  void send(const std::string& bytes);
  // Reads from the master side until `count` bytes have come or `timeoutMs` ran out.
  std::string receive(std::size_t count, int timeoutMs = 2000);
  // Closes the master side: the device vanishes.
  void closeMaster();

 private:
  int master_ = -1;
  int slaveKeeper_ = -1;  // keeps the slave side alive so the master never sees a hang-up
  std::string slavePath_;
};

}  // namespace quillet::test
