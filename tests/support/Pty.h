// A pseudo-terminal pair, for tests and benchmarks: the master side plays the device; the engine
// opens the slave path like any port.
#pragma once

#include <cstddef>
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
  // The slave side this pair keeps open, raw and blocking: what a raw baseline reads and writes.
  int slave() const { return slaveKeeper_; }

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

// Raw mode, reads waiting for one byte: what a raw baseline sets again on a terminal whose other
// openers left their own settings, which every side of it shares.
void makeRaw(int fd);

// Whether this kernel's pseudo-terminals keep a frame other than 8 data bits without parity;
// newer kernels hold every one at 8N, whatever is asked.
bool ptyKeepsFrame();

// Writes all of `length` bytes to `fd`, waiting while a non-blocking descriptor is full.
void writeAll(int fd, const char* data, std::size_t length);

// Reads from `fd` until `count` bytes have come or `timeoutMs` ran out; returns what came.
std::string receiveFrom(int fd, std::size_t count, int timeoutMs);
// Reads and discards until `length` bytes have come, the descriptor failed, or it stayed silent
// for `timeoutMs`; returns how many came.
std::size_t drain(int fd, std::size_t length, int timeoutMs = 2000);

}  // namespace quillet::test
