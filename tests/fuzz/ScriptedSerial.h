// An engine whose packets come from a script instead of a port: each `RecvPacket` hands out the
// look-ahead buffer when it holds bytes, else the next scripted packet, else times out. So a
// fuzz input decides exactly where the data is cut, and every receive built on `RecvPacket`
// runs unchanged above it.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "engine/BlockSerial.h"

namespace quillet::test {

class ScriptedSerial : public TBlockSerial {
 public:
  explicit ScriptedSerial(std::vector<std::string> packets) : packets_(std::move(packets)) {
    // Passes the pre-test without a port; with no handle, closing touches no device.
    FInstanceActive = true;
  }

  std::string RecvPacket(int) override {
    if (PreTestFailing())
      return {};
    SetBrindleError(sOK);
    std::string result = TakeBuffer();
    if (result.empty()) {
      if (next_ < packets_.size())
        result = packets_[next_++];
      else
        SetBrindleError(ErrTimeout);
    }
    ExceptCheck();
    return result;
  }

  bool exhausted() const { return next_ == packets_.size(); }
  // The bytes of the script that no receive has taken yet.
  std::string unread() const {
    std::string rest;
    for (std::size_t i = next_; i < packets_.size(); ++i)
      rest += packets_[i];
    return rest;
  }

 private:
  std::vector<std::string> packets_;
  std::size_t next_ = 0;
};

}  // namespace quillet::test
