// rfc2217://host:port: a port served by ser2net or any RFC 2217 server. Every line setting is
// set on the remote port and holds only once the server has answered with it; the modem lines
// are those the server last notified. DTR, RTS and break are sent without waiting, as the
// engine never examines their outcome and some servers (ser2net on a line without modem
// control) never answer them.
#include <algorithm>
#include <cerrno>
#include <chrono>

#include "engine/os/linux/remote/RemoteBackends_p.h"
#include "engine/os/linux/remote/RemoteDevice_p.h"
#include "engine/os/remote/ComPortSession_p.h"
#include "engine/os/remote/RemoteErrors_p.h"

namespace quillet::os {

namespace {

using rfc2217::Request;
using rfc2217::Session;
using rfc2217::Setting;

// The modem lines and line errors the server is to notify.
constexpr std::uint8_t AllModemLines = 0xFF;
constexpr std::uint8_t LineErrorStates = 0x0E;

class Rfc2217Device final : public remote::RemoteDevice {
 public:
  explicit Rfc2217Device(const remote::Link& link) : Rfc2217Device(link, new Session) {
    answerMs_ = link.options.answerMs.value_or(remote::timeouts().answerMs);
    connectDeadline_ = link.connectDeadline;
  }

  // Waits for the server to take the Com Port option, then learns the port's settings. False
  // with errno when the server does not speak the option.
  bool negotiate();

 protected:
  bool readState(Dcb& dcb) override;
  bool applyState(const Dcb& dcb) override;
  bool modemStatus(std::uint32_t& status) override;
  bool driveDtr(bool on) override { return control(on ? rfc2217::DtrOn : rfc2217::DtrOff); }
  bool driveRts(bool on) override { return control(on ? rfc2217::RtsOn : rfc2217::RtsOff); }
  bool setBreak(bool on) override { return control(on ? rfc2217::BreakOn : rfc2217::BreakOff); }
  bool lineErrors(std::uint32_t& errors) override;
  bool discardInput() override {
    return purge(rfc2217::PurgeReceive) && RemoteDevice::discardInput();
  }
  bool discardOutput() override {
    return purge(rfc2217::PurgeTransmit) && RemoteDevice::discardOutput();
  }

 private:
  Rfc2217Device(const remote::Link& link, Session* session)
      : RemoteDevice(link, std::unique_ptr<remote::Codec>(session)), session_(*session) {}

  // Sends the requests and waits for an answer to each; false with errno when one is missing
  // (the setting's ErrNoAnswer code) or refused (EINVAL), or the connection ends.
  bool settle(const std::array<Request, 5>& requests);
  bool control(std::uint8_t value) { return send(rfc2217::SetControl, value); }
  bool purge(std::uint8_t value);
  bool send(rfc2217::Command command, std::uint8_t value);
  // Fails with the reason the connection ended.
  bool linkEnded();

  // Guarded by the pump's lock: reached only inside `exchange` and `await`, but for its line
  // errors, which it guards itself.
  Session& session_;
  Dcb remembered_{};
  // Cleared when the server let a purge go unconfirmed: it is then not waited for again.
  bool purgesConfirmed_ = true;
  // How long the server may take to answer, and by when it must have taken the option.
  int answerMs_ = 0;
  std::chrono::steady_clock::time_point connectDeadline_;
};

// ser2net greets a client of a port that another client holds with this, and hangs up.
constexpr std::string_view InUseBanner = "Port already in use";

bool Rfc2217Device::linkEnded() {
  errno = pump().heldInputHas(InUseBanner) ? EBUSY : pump().endReason();
  return false;
}

// The connection is not made until the server took the option, so the connect limit holds for
// this too: a server may be slow to turn to a new client (pyserial's takes up to 3 s).
bool Rfc2217Device::negotiate() {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(connectDeadline_ -
                                                                 std::chrono::steady_clock::now());
  auto outcome = pump().await(std::max(left, std::chrono::milliseconds(0)),
                              [this] { return session_.ready() || session_.refused(); });
  bool ready = false;
  bool heard = false;
  pump().exchange([&](remote::Bytes&) {
    ready = session_.ready();
    heard = session_.heard();
  });
  if (outcome == remote::Pump::Outcome::LinkDown)
    return linkEnded();
  if (!ready) {
    // A server that said nothing at all may yet be one of ours, too slow; one that spoke
    // without taking the option is none.
    errno = heard ? EPROTONOSUPPORT : ETIMEDOUT;
    return false;
  }
  pump().exchange([&](remote::Bytes& wire) {
    session_.control(rfc2217::SetModemStateMask, AllModemLines, wire);
    session_.control(rfc2217::SetLineStateMask, LineErrorStates, wire);
  });
  // What the port is set to now; a server that keeps it to itself leaves the block's defaults.
  remembered_.DCBlength = sizeof(Dcb);
  remembered_.BaudRate = 9600;
  remembered_.ByteSize = 8;
  std::array<Request, 5> queries = rfc2217::requestsFor(remembered_);
  for (Request& query : queries)
    query.value = 0;
  settle(queries);
  return pump().endReason() == 0 || linkEnded();
}

bool Rfc2217Device::settle(const std::array<Request, 5>& requests) {
  std::array<std::uint64_t, 5> tickets{};
  pump().exchange([&](remote::Bytes& wire) {
    for (std::size_t i = 0; i < requests.size(); ++i)
      tickets[i] = session_.ask(requests[i], wire);
  });
  auto answered = [&] {
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (!session_.answerTo(requests[i].setting, tickets[i]))
        return false;
    }
    return true;
  };
  auto outcome = pump().await(std::chrono::milliseconds(answerMs_), answered);
  if (outcome == remote::Pump::Outcome::LinkDown)
    return linkEnded();
  // The first setting left unanswered is named; else the first answered otherwise.
  int error = 0;
  pump().exchange([&](remote::Bytes&) {
    for (std::size_t i = 0; i < requests.size() && error == 0; ++i) {
      if (!session_.answerTo(requests[i].setting, tickets[i]))
        error = remote::ErrNoAnswerFirst + static_cast<int>(requests[i].setting);
    }
    for (std::size_t i = 0; i < requests.size() && error == 0; ++i) {
      if (requests[i].value != 0 &&
          session_.answerTo(requests[i].setting, tickets[i]) != requests[i].value)
        error = EINVAL;
    }
  });
  errno = error;
  return error == 0;
}

bool Rfc2217Device::readState(Dcb& dcb) {
  if (!linkUp())
    return false;
  pump().exchange(
      [&](remote::Bytes&) { dcb = rfc2217::dcbFrom(session_.reportedAll(), remembered_); });
  return true;
}

// What the option cannot carry is refused as a setting the server answered otherwise, once
// the rest is set: the line then holds what the server took, as the block read back says.
bool Rfc2217Device::applyState(const Dcb& dcb) {
  if (!settle(rfc2217::requestsFor(dcb)))
    return false;
  remembered_ = dcb;
  if (!rfc2217::carriesFlow(dcb.Flags)) {
    errno = EINVAL;
    return false;
  }
  return true;
}

bool Rfc2217Device::modemStatus(std::uint32_t& status) {
  if (!linkUp())
    return false;
  pump().exchange([&](remote::Bytes&) { status = session_.modemStatus(); });
  return true;
}

bool Rfc2217Device::lineErrors(std::uint32_t& errors) {
  errors = 0;
  if (!linkUp())
    return false;
  errors = session_.takeLineErrors();
  return true;
}

// Waits for the server's confirmation, so that what reaches us after the purge was sent after
// it: only then are our own queues emptied.
bool Rfc2217Device::purge(std::uint8_t value) {
  std::uint64_t before = 0;
  pump().exchange([&](remote::Bytes&) { before = session_.purges(); });
  if (!send(rfc2217::PurgeData, value))
    return false;
  if (!purgesConfirmed_)
    return true;
  auto outcome = pump().await(std::chrono::milliseconds(answerMs_),
                              [&] { return session_.purges() > before; });
  purgesConfirmed_ = outcome == remote::Pump::Outcome::Done;
  return linkUp();
}

bool Rfc2217Device::send(rfc2217::Command command, std::uint8_t value) {
  if (!linkUp())
    return false;
  pump().exchange([&](remote::Bytes& wire) { session_.control(command, value, wire); });
  return true;
}

}  // namespace

namespace {

std::shared_ptr<Device> openOver(const std::string& name, std::string_view prefix, bool tls) {
  auto device = remote::openRemote<Rfc2217Device>(name, {prefix, {.comPort = true, .tls = tls}});
  if (device && !device->negotiate()) {
    setLastError(errno);
    return nullptr;
  }
  return device;
}

}  // namespace

std::shared_ptr<Device> openRfc2217Device(const std::string& name) {
  return openOver(name, remote::Rfc2217Scheme, false);
}

std::shared_ptr<Device> openRfc2217TlsDevice(const std::string& name) {
  return openOver(name, remote::Rfc2217TlsScheme, true);
}

}  // namespace quillet::os
