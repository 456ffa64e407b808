// The names of ports served over TCP on a Windows build that has no transport for them: each is
// refused as a kind of port the system cannot open, in a text that says so, and never looked for
// among the COM ports.
#include <gtest/gtest.h>

#include "engine/BlockSerial.h"
#include "engine/os/remote/RemoteErrors_p.h"

namespace quillet::os {
namespace {

TEST(WindowsRemoteNames, AreRefusedAsPortsThisSystemCannotOpen) {
  for (const char* name : {"rfc2217://127.0.0.1:2217", "SOCKET://localhost:7000/",
                           "rfc2217s://[::1]:2217?cacert=ca.pem", "Sockets://host:1"}) {
    TBlockSerial serial;
    serial.Connect(name);
    EXPECT_EQ(serial.LastError(), remote::ErrSchemeNotOffered) << name;
    EXPECT_EQ(serial.LastErrorDesc(), "Ports of this kind cannot be opened on this system") << name;
    EXPECT_EQ(serial.Handle(), os::InvalidHandle) << name;
  }
}

}  // namespace
}  // namespace quillet::os
