// Real terminals: serial ports, USB adapters, pseudo-terminals.
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <string_view>

#include "engine/os/Comm_p.h"
#include "engine/os/SerialDeviceMap_p.h"
#include "engine/os/linux/FdDevice_p.h"
#include "engine/os/linux/LineSettings_p.h"

namespace quillet::os {

namespace {

// What an open took over from whoever used the terminal before, to be given back on close: the
// line settings it found, and whether the exclusive flag was this open's to clear. A flag that
// another program set stays that program's.
struct Claim {
  termios2 found{};
  bool setExclusive = false;
};

void giveBack(int fd, const Claim& claim) {
  ::ioctl(fd, TCSETS2, &claim.found);
  if (claim.setExclusive)
    ::ioctl(fd, TIOCNXCL);
}

// What an open learned of the terminal that stays true while it is open.
struct Traits {
  bool noCounters = false;     // the driver refused the error counters
  bool noOutputQueue = false;  // a pseudo-terminal: written bytes never wait in a queue
};

class PosixDevice final : public FdDevice {
 public:
  PosixDevice(int fd, const Claim& claim, const serial_icounter_struct* baseline, Traits traits)
      : FdDevice(fd, fd),
        claim_(claim),
        noCounters_(traits.noCounters),
        noOutputQueue_(traits.noOutputQueue) {
    if (baseline)
      counters_ = opened_ = *baseline;
    haveCounters_ = haveOpened_ = baseline != nullptr;
  }
  // A device dropped without a close (its handle still in the table when the process ends)
  // gives the terminal back all the same.
  ~PosixDevice() override {
    if (!givenBack_)
      giveBack(fd(), claim_);
  }
  PosixDevice(const PosixDevice&) = delete;
  PosixDevice& operator=(const PosixDevice&) = delete;

 protected:
  bool readState(Dcb& dcb) override {
    termios2 settings{};
    if (::ioctl(fd(), TCGETS2, &settings) != 0)
      return false;
    dcb = line::dcbFrom(settings, remembered_);
    return true;
  }

  bool applyState(const Dcb& dcb) override {
    termios2 settings{};
    if (::ioctl(fd(), TCGETS2, &settings) != 0)
      return false;
    line::applyDcb(dcb, settings);
    if (!driverToggles((dcb.Flags & dcb::RtsControlMask) == dcb::RtsControlToggle) ||
        ::ioctl(fd(), TCSETS2, &settings) != 0)
      return false;
    remembered_ = dcb;
    return true;
  }

  bool modemStatus(std::uint32_t& status) override {
    int lines = 0;
    if (!linesCall(TIOCMGET, &lines, readRefused_))
      return false;
    status = ((lines & TIOCM_CTS) ? MsCtsOn : 0) | ((lines & TIOCM_DSR) ? MsDsrOn : 0) |
             ((lines & TIOCM_RNG) ? MsRingOn : 0) | ((lines & TIOCM_CAR) ? MsRlsdOn : 0);
    return true;
  }

  bool driveDtr(bool on) override { return driveLine(TIOCM_DTR, on); }
  bool driveRts(bool on) override { return driveLine(TIOCM_RTS, on); }

  bool setBreak(bool on) override { return ::ioctl(fd(), on ? TIOCSBRK : TIOCCBRK) == 0; }

  bool kernelOutQueue(std::uint32_t& bytes) override {
    // The count of a pseudo-terminal cannot change: asking for it after each write would cost
    // a system call for nothing.
    if (noOutputQueue_) {
      bytes = 0;
      return true;
    }
    int queued = 0;
    if (::ioctl(fd(), TIOCOUTQ, &queued) != 0)
      return false;
    bytes = static_cast<std::uint32_t>(queued);
    // The kernel's queue leaves out what the UART holds: the bytes in its FIFO and the one
    // being shifted out, counted here as one, so that a flush ends only once the line is quiet
    // (RTS toggled by hand drops then, not on the last byte).
    if (bytes == 0 && !noLineStatus_) {
      unsigned int status = 0;
      if (::ioctl(fd(), TIOCSERGETLSR, &status) != 0)
        noLineStatus_ = true;  // USB adapters: their queue is all there is to know
      else if ((status & TIOCSER_TEMT) == 0)
        bytes = 1;
    }
    return true;
  }

  bool lineErrors(std::uint32_t& errors) override;
  bool lineErrorCounts(LineErrorCounts& counts) override;

  bool discardInput() override { return ::ioctl(fd(), TCFLSH, TCIFLUSH) == 0; }
  bool discardOutput() override { return ::ioctl(fd(), TCFLSH, TCOFLUSH) == 0; }

  // The settings and the exclusive flag belong to the terminal, not to our descriptor: they
  // outlive the close, so the next user of the terminal would find them as we left them.
  void release() override {
    if (rs485_)
      driverToggles(false);
    giveBack(fd(), claim_);
    givenBack_ = true;
  }

 private:
  int fd() const { return readFd(); }

  // RTS toggling by the driver's RS-485 mode: RTS on while the line sends, off when it is
  // quiet. A driver without the mode refuses it; the caller then drives RTS itself.
  bool driverToggles(bool on) {
    if (on == rs485_)
      return true;
    serial_rs485 mode{};
    mode.flags = on ? SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND : 0;
    if (::ioctl(fd(), TIOCSRS485, &mode) != 0) {
      if (on && (errno == ENOTTY || errno == EINVAL))
        errno = ErrorDriverCannotToggle;
      return false;
    }
    rs485_ = on;
    return true;
  }

  bool driveLine(int line, bool on) {
    return linesCall(on ? TIOCMBIS : TIOCMBIC, &line, driveRefused_);
  }

  // The first refusal of the modem lines answers every later call of its kind (`refused`
  // keeps it) without asking the driver again.
  bool linesCall(unsigned long request, int* lines, int& refused) {
    if (refused != 0) {
      errno = refused;
      return false;
    }
    if (::ioctl(fd(), request, lines) == 0)
      return true;
    if (errno == ENOTTY || errno == EINVAL)
      refused = errno;
    return false;
  }

  Claim claim_;
  bool givenBack_ = false;
  Dcb remembered_{};
  serial_icounter_struct counters_{};
  bool haveCounters_ = false;
  // The driver's counters at the open, which it keeps across opens: the counts start there.
  serial_icounter_struct opened_{};
  bool haveOpened_ = false;
  // The driver's refusals, kept for the life of the port: a driver without counters or modem
  // lines never grows them (the error of a refused line call, 0 while none was refused).
  bool noCounters_ = false;
  const bool noOutputQueue_;
  bool noLineStatus_ = false;  // the driver cannot tell whether its transmitter is empty
  bool rs485_ = false;         // this port put the driver into its RS-485 mode
  int readRefused_ = 0;
  int driveRefused_ = 0;
};

bool raised(int now, int before) {
  return static_cast<unsigned>(now) != static_cast<unsigned>(before);
}

// A driver without counters has nothing to report, now or later.
bool refusesCounters(int error) {
  return error == ENOTTY || error == EINVAL;
}

bool PosixDevice::lineErrors(std::uint32_t& errors) {
  errors = 0;
  if (noCounters_)
    return true;
  serial_icounter_struct now{};
  if (::ioctl(fd(), TIOCGICOUNT, &now) != 0) {
    noCounters_ = refusesCounters(errno);
    return noCounters_;
  }
  if (haveCounters_) {
    errors = (raised(now.frame, counters_.frame) ? CeFrame : 0) |
             (raised(now.overrun, counters_.overrun) ? CeOverrun : 0) |
             (raised(now.parity, counters_.parity) ? CeRxParity : 0) |
             (raised(now.buf_overrun, counters_.buf_overrun) ? CeRxOver : 0);
  }
  counters_ = now;
  haveCounters_ = true;
  return true;
}

std::uint32_t since(int now, int before) {
  return static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(before);
}

bool PosixDevice::lineErrorCounts(LineErrorCounts& counts) {
  counts = {};
  serial_icounter_struct now{};
  // Asked even of a driver that refused the flags' look: its own code (ENOTTY of a
  // pseudo-terminal) tells the caller why there are no counts.
  if (::ioctl(fd(), TIOCGICOUNT, &now) != 0)
    return false;
  // Counters that the open could not read start at the first look.
  if (!haveOpened_) {
    opened_ = now;
    haveOpened_ = true;
  }
  counts.overrun = since(now.overrun, opened_.overrun);
  counts.bufferOverrun = since(now.buf_overrun, opened_.buf_overrun);
  counts.parity = since(now.parity, opened_.parity);
  counts.framing = since(now.frame, opened_.frame);
  counts.breaks = since(now.brk, opened_.brk);
  return true;
}

bool isExclusive(int fd) {
  int exclusive = 0;
  // Kernels before 3.8 cannot tell; there the flag is taken as nobody's.
  return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// Takes the terminal for ourselves and puts it into raw mode, noting in `claim` what to give
// back; false with errno otherwise, the terminal as it was.
bool prepare(int fd, Claim& claim) {
  if (!::isatty(fd)) {
    errno = ENOTTY;
    return false;
  }
  // flock alone is only advisory and TIOCEXCL alone does not stop a privileged opener; a
  // port that another program holds is busy either way.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      errno = EBUSY;
    return false;
  }
  if (::ioctl(fd, TCGETS2, &claim.found) != 0)
    return false;
  claim.setExclusive = !isExclusive(fd);
  termios2 settings = claim.found;
  line::makeRaw(settings);
  if (::ioctl(fd, TCSETS2, &settings) == 0 && (!claim.setExclusive || ::ioctl(fd, TIOCEXCL) == 0))
    return true;
  int error = errno;
  giveBack(fd, claim);
  errno = error;
  return false;
}

// Looks at the path before opening it, so that a typed name of a file, a directory, a FIFO or
// a terminal that is no serial line is refused without being opened at all.
bool isSerialLinePath(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return false;
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (!S_ISCHR(info.st_mode) || !isSerialLineDevice(major(info.st_rdev), minor(info.st_rdev))) {
    errno = ENOTTY;
    return false;
  }
  return true;
}

}  // namespace

std::string posixPathFor(const std::string& name) {
  constexpr std::string_view prefix = "\\\\.\\COM";
  if (!name.starts_with(prefix))
    return name;
  const char* first = name.data() + prefix.size();
  const char* last = name.data() + name.size();
  long long number = 0;
  auto [end, error] = std::from_chars(first, last, number);
  if (first == last || error != std::errc{} || end != last || number == LLONG_MIN)
    return name;
  return "/dev/ttyS" + std::to_string(number - 1);
}

std::shared_ptr<Device> openPosixDevice(const std::string& name) {
  const std::string path = posixPathFor(name);
  if (!isSerialLinePath(path)) {
    setLastError(errno);
    return nullptr;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    setLastError(errno);
    return nullptr;
  }
  Claim claim;
  if (!prepare(fd, claim)) {
    int error = errno;
    ::close(fd);
    setLastError(error);
    return nullptr;
  }
  serial_icounter_struct baseline{};
  Traits traits;
  const bool counted = ::ioctl(fd, TIOCGICOUNT, &baseline) == 0;
  traits.noCounters = !counted && refusesCounters(errno);
  struct stat info {};
  traits.noOutputQueue = ::fstat(fd, &info) == 0 && isPseudoTerminalSlave(major(info.st_rdev));
  return std::make_shared<PosixDevice>(fd, claim, counted ? &baseline : nullptr, traits);
}

}  // namespace quillet::os
