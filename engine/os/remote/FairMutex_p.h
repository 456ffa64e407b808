// A lock for the thread of a remote port and the calls of the port, which that thread may
// otherwise starve: a server may send without pause, and the thread then never runs out of work.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quillet::os::remote {

// A lock taken in the order it was asked for: whoever asks while another holds it gets it
// before the holder gets it again.
class FairMutex {
 public:
  void lock();
  void unlock();
  // True while somebody waits for the lock.
  bool contended();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace quillet::os::remote
