/*
 * Gives the driver tests their way to the host and to the ports. askHost finds the virtio control
 * port, writes one line and reads one back; a failed exchange comes back as an "error" text, like
 * a refusal by the host. runBounded runs a call on its own thread and closes the port under it
 * when the time is up.
 */
#include "tests/drivers/Bed.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace quillet::bed {

namespace {

// The virtio port that QEMU names bed.control, found by that name.
std::string controlPath() {
  for (const auto& port : std::filesystem::directory_iterator("/sys/class/virtio-ports")) {
    std::ifstream name(port.path() / "name");
    std::string text;
    if (std::getline(name, text) && text == "bed.control")
      return "/dev/" + port.path().filename().string();
  }
  return {};
}

// Reads one line from `fd`, waiting up to `timeoutMs` for each piece of it.
std::string readLine(int fd, int timeoutMs) {
  std::string line;
  char c = 0;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1 || ::read(fd, &c, 1) != 1)
      return "error no answer from the host peer";
    if (c == '\n')
      return line;
    line += c;
  }
}

}  // namespace

std::string askHost(const std::string& request) {
  static std::mutex one;
  // Held until the answer is read, so that requests from two threads do not mix on the one port.
  std::lock_guard lock(one);
  // Opened once, at the first request; a failure stays as -1, and later requests get the same
  // error.
  static const int kFd = [] {
    const std::string path = controlPath();
    return path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }();
  if (kFd < 0)
    return "error no control port to the host peer";
  const std::string line = request + "\n";
  if (::write(kFd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return "error the request did not go out";
  return readLine(kFd, 60000);
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  // The flush makes a refusal by the kernel show in the stream's state before that is tested.
  file << text << std::flush;
  return static_cast<bool>(file);
}

SharedPort openPort(const std::string& path) {
  auto port = std::make_shared<TBlockSerial>();
  port->Connect(path);
  return port;
}

Outcome runBounded(const SharedPort& port, std::chrono::milliseconds limit,
                   std::function<void(TBlockSerial&)> call) {
  const auto start = std::chrono::steady_clock::now();
  std::packaged_task<void()> task([port, call = std::move(call)] { call(*port); });
  auto done = task.get_future();
  std::thread thread(std::move(task));
  if (done.wait_for(limit) == std::future_status::ready) {
    thread.join();
    return {true, std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)};
  }
  port->CloseSocket();
  // A std::thread destroyed while neither joined nor detached ends the program. A call that ends
  // only now still counts as an overrun.
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
    thread.join();
  else
    thread.detach();  // holds its own share of the port
  return {false, limit};
}

}  // namespace quillet::bed
