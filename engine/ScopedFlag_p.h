// A flag that holds a value for the length of a scope and gets its earlier value back however
// the scope is left, an exception included. The engine, the component and the window all guard
// their flags with it; the engine is the one layer that the other two can include.
#pragma once

namespace quillet {

class ScopedFlag {
 public:
  explicit ScopedFlag(bool& flag, bool value = true) : flag_(flag), saved_(flag) { flag_ = value; }
  ~ScopedFlag() { flag_ = saved_; }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

}  // namespace quillet
