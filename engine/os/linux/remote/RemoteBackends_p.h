// The remote ports' backends on this host (the names they take: engine/os/remote/PortName_p.h).
// A closed connection is a hang-up. Over TLS the server's certificate must be vouched for by a
// trusted authority and be for the host as the name gives it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/os/Device_p.h"

namespace quillet::os {

std::shared_ptr<Device> openRfc2217Device(const std::string& name);
std::shared_ptr<Device> openSocketDevice(const std::string& name);
std::shared_ptr<Device> openRfc2217TlsDevice(const std::string& name);
std::shared_ptr<Device> openSocketTlsDevice(const std::string& name);

}  // namespace quillet::os
