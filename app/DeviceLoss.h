// Hands the window's handler for a vanished device to a component that reports one. A component
// that does not report it (an older one) gets nothing, and a lost device then only stops its
// reader thread.
#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <utility>

namespace quillet {

using DeviceLostHandler =
    std::function<void(QObject* Sender, int Error, const std::string& Reason)>;

template <typename Component>
void watchDeviceLoss(Component& component, DeviceLostHandler handler) {
  if constexpr (requires { component.OnDeviceLost = handler; }) {
    component.OnDeviceLost = std::move(handler);
  }
}

// Whether the component reports a vanished device.
template <typename Component>
constexpr bool reportsDeviceLoss = requires(Component& component, DeviceLostHandler handler) {
  component.OnDeviceLost = handler;
};

}  // namespace quillet
