// The POSIX layer's kinds of errno values, which the component asks instead of reading numbers.
#include "engine/os/ErrorKinds.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "engine/BlockSerial.h"

namespace quillet::os {
namespace {

// Runs a table of codes through `classifyError`, one row per code; a mismatch prints its code and
// the remaining rows still run.
TEST(PosixErrorKinds, EachCodeHasItsKind) {
  struct Case {
    int code;
    ErrorKind kind;
  };
  // Each element spells out `Case` because a range-for cannot deduce a list type from bare braces.
  // The component's own codes, such as `ErrTimeout`, must come out as `Other`, just as the errno
  // value ENOENT does.
  for (const Case& c : {Case{EIO, ErrorKind::DeviceGone}, Case{ENXIO, ErrorKind::DeviceGone},
                        Case{ENODEV, ErrorKind::DeviceGone}, Case{EPIPE, ErrorKind::DeviceGone},
                        Case{ECONNRESET, ErrorKind::DeviceGone},
                        Case{ESHUTDOWN, ErrorKind::DeviceGone}, Case{EBUSY, ErrorKind::InUse},
                        Case{EACCES, ErrorKind::NoAccess}, Case{ENOENT, ErrorKind::Other},
                        Case{ENOTTY, ErrorKind::NotASerialLine}, Case{sOK, ErrorKind::Other},
                        Case{ErrTimeout, ErrorKind::Other}, Case{ErrPortNotOpen, ErrorKind::Other}})
    EXPECT_EQ(classifyError(c.code), c.kind) << c.code;
}

}  // namespace
}  // namespace quillet::os
