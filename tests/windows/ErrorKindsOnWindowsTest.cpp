// The Windows layer's kinds of system error codes, which the component asks instead of reading
// numbers: the same numbers as errno values mean other things here.
#include "engine/os/ErrorKinds.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "engine/BlockSerial.h"

namespace quillet::os {
namespace {

TEST(WindowsErrorKinds, EachCodeHasItsKind) {
  struct Case {
    int code;
    ErrorKind kind;
  };
  for (const Case& c :
       {Case{ERROR_BAD_COMMAND, ErrorKind::DeviceGone},
        Case{ERROR_GEN_FAILURE, ErrorKind::DeviceGone},
        Case{ERROR_DEVICE_NOT_CONNECTED, ErrorKind::DeviceGone},
        Case{ERROR_OPERATION_ABORTED, ErrorKind::DeviceGone},
        Case{ERROR_NOT_READY, ErrorKind::DeviceGone},
        Case{ERROR_BROKEN_PIPE, ErrorKind::DeviceGone},
        Case{ERROR_ACCESS_DENIED, ErrorKind::InUse},  // the number of EIO
        Case{ERROR_SHARING_VIOLATION, ErrorKind::InUse}, Case{ERROR_BUSY, ErrorKind::InUse},
        Case{ERROR_INVALID_DATA, ErrorKind::Other},  // the number of EACCES
        Case{16, ErrorKind::Other},                  // the number of EBUSY
        Case{ERROR_FILE_NOT_FOUND, ErrorKind::Other}, Case{ERROR_NOT_SUPPORTED, ErrorKind::Other},
        Case{sOK, ErrorKind::Other}, Case{ErrTimeout, ErrorKind::Other}})
    EXPECT_EQ(classifyError(c.code), c.kind) << c.code;
}

}  // namespace
}  // namespace quillet::os
