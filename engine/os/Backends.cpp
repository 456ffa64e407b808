// The registry of backends by the scheme that begins a port name.
#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "engine/os/Device_p.h"
#include "engine/os/Host_p.h"

namespace quillet::os {

namespace {

std::string lowered(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

class Backends {
 public:
  Backends() {
    add(LoopScheme, openLoopDevice);
    for (const host::Scheme& scheme : host::schemes())
      add(scheme.prefix, scheme.open);
  }

  void add(std::string_view scheme, DeviceFactory open) {
    std::lock_guard lock(mutex_);
    factories_[lowered(scheme)] = std::move(open);
  }
  void remove(std::string_view scheme) {
    std::lock_guard lock(mutex_);
    factories_.erase(lowered(scheme));
  }
  // The longest registered scheme wins, so that a test's backend for every name ("") still
  // leaves the schemes to their own backends.
  DeviceFactory forName(const std::string& name) {
    const std::string lower = lowered(name);
    std::lock_guard lock(mutex_);
    const DeviceFactory* found = nullptr;
    std::size_t foundLength = 0;
    for (const auto& [scheme, open] : factories_) {
      if (lower.starts_with(scheme) && (!found || scheme.size() > foundLength)) {
        found = &open;
        foundLength = scheme.size();
      }
    }
    return found ? *found : DeviceFactory(host::openPort);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, DeviceFactory> factories_;  // by the scheme in lower case
};

Backends& backends() {
  static Backends registry;
  return registry;
}

}  // namespace

void registerBackend(std::string_view scheme, DeviceFactory open) {
  backends().add(scheme, std::move(open));
}

void unregisterBackend(std::string_view scheme) {
  backends().remove(scheme);
}

DeviceFactory backendFor(const std::string& name) {
  return backends().forName(name);
}

}  // namespace quillet::os
