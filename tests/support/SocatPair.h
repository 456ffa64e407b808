// Two linked pseudo-terminals made by socat, each reached through a link of a fixed name in a
// temporary folder, as a USB adapter is reached through its /dev name. Stopping socat takes
// both terminals and the links away, as pulling the adapter out does; starting it again makes
// new terminals behind the same links, as plugging it back in does.
#pragma once

#include <sys/types.h>
#include <string>

namespace quillet::test {

class SocatPair {
 public:
  // Makes the folder; socat is not started yet.
  SocatPair();
  // Stops socat and removes the folder.
  ~SocatPair();
  SocatPair(const SocatPair&) = delete;
  SocatPair& operator=(const SocatPair&) = delete;

  // The link of the port under test and the link of the device's side.
  const std::string& port() const { return port_; }
  const std::string& device() const { return device_; }

  // Starts socat and waits until both links are there; false when they never came.
  bool start();
  // Ends socat and waits until it has gone and taken its links with it.
  void stop();

 private:
  std::string folder_;
  std::string port_;
  std::string device_;
  pid_t pid_ = -1;
};

}  // namespace quillet::test
