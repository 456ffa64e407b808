#include "engine/os/remote/ComPortControl_p.h"

#include <algorithm>
#include <string_view>

#include "engine/os/Host_p.h"
#include "engine/os/remote/RemoteErrors_p.h"

namespace quillet::os::remote {

namespace {

using rfc2217::Request;

// The modem lines and line errors the server is to notify.
constexpr std::uint8_t AllModemLines = 0xFF;
constexpr std::uint8_t LineErrorStates = 0x0E;

// ser2net greets a client of a port that another client holds with this, and hangs up.
constexpr std::string_view InUseBanner = "Port already in use";

}  // namespace

int ComPortControl::linkEnded() {
  return channel_.heldInputHas(InUseBanner) ? host::ErrorBusy : channel_.endReason();
}

// The connection is not made until the server took the option, so the connect limit holds for
// this too: a server may be slow to turn to a new client (pyserial's takes up to 3 s).
int ComPortControl::negotiate() {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(connectDeadline_ -
                                                                 std::chrono::steady_clock::now());
  auto outcome = channel_.await(std::max(left, std::chrono::milliseconds(0)),
                                [this] { return session_.ready() || session_.refused(); });
  bool ready = false;
  bool heard = false;
  channel_.exchange([&](Bytes&) {
    ready = session_.ready();
    heard = session_.heard();
  });
  if (outcome == Channel::Outcome::LinkDown)
    return linkEnded();
  // A server that said nothing at all may yet be one of ours, too slow; one that spoke without
  // taking the option is none.
  if (!ready)
    return heard ? ErrorOptionNotSpoken : ErrorNoOptionInTime;
  channel_.exchange([&](Bytes& wire) {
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
  return channel_.endReason() == 0 ? 0 : linkEnded();
}

int ComPortControl::settle(const std::array<Request, 5>& requests) {
  std::array<std::uint64_t, 5> tickets{};
  channel_.exchange([&](Bytes& wire) {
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
  auto outcome = channel_.await(std::chrono::milliseconds(answerMs_), answered);
  if (outcome == Channel::Outcome::LinkDown)
    return linkEnded();
  // The first setting left unanswered is named; else the first answered otherwise.
  int error = 0;
  channel_.exchange([&](Bytes&) {
    for (std::size_t i = 0; i < requests.size() && error == 0; ++i) {
      if (!session_.answerTo(requests[i].setting, tickets[i]))
        error = ErrNoAnswerFirst + static_cast<int>(requests[i].setting);
    }
    for (std::size_t i = 0; i < requests.size() && error == 0; ++i) {
      if (requests[i].value != 0 &&
          session_.answerTo(requests[i].setting, tickets[i]) != requests[i].value)
        error = host::ErrorInvalidArgument;
    }
  });
  return error;
}

int ComPortControl::readState(Dcb& dcb) {
  if (int error = linkUp())
    return error;
  channel_.exchange([&](Bytes&) { dcb = rfc2217::dcbFrom(session_.reportedAll(), remembered_); });
  return 0;
}

// The line then holds what the server took, as the block read back says.
int ComPortControl::applyState(const Dcb& dcb) {
  if (int error = settle(rfc2217::requestsFor(dcb)))
    return error;
  remembered_ = dcb;
  return rfc2217::carriesFlow(dcb.Flags) ? 0 : host::ErrorInvalidArgument;
}

int ComPortControl::modemStatus(std::uint32_t& status) {
  if (int error = linkUp())
    return error;
  channel_.exchange([&](Bytes&) { status = session_.modemStatus(); });
  return 0;
}

int ComPortControl::lineErrors(std::uint32_t& errors) {
  errors = 0;
  if (int error = linkUp())
    return error;
  errors = session_.takeLineErrors();
  return 0;
}

// Waits for the server's confirmation, so that what reaches us after the purge was sent after
// it: only then may the caller empty its own queues.
int ComPortControl::purge(std::uint8_t value) {
  std::uint64_t before = 0;
  channel_.exchange([&](Bytes&) { before = session_.purges(); });
  if (int error = send(rfc2217::PurgeData, value))
    return error;
  if (!purgesConfirmed_)
    return 0;
  auto outcome = channel_.await(std::chrono::milliseconds(answerMs_),
                                [&] { return session_.purges() > before; });
  purgesConfirmed_ = outcome == Channel::Outcome::Done;
  return linkUp();
}

int ComPortControl::send(rfc2217::Command command, std::uint8_t value) {
  if (int error = linkUp())
    return error;
  channel_.exchange([&](Bytes& wire) { session_.control(command, value, wire); });
  return 0;
}

}  // namespace quillet::os::remote
