/*
 * Runs socat as a child process that holds two linked pseudo-terminals, and watches the file
 * system to learn when they come and go. The constructor fixes the link paths, so they stay the
 * same over repeated rounds of start() and stop(). pid_ is the state between the two: a process id
 * after a spawn, -1 otherwise. It holds one process, so stop() comes before another start().
 */
#include "tests/support/SocatPair.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace quillet::test {

namespace {

namespace fs = std::filesystem;

bool waitUntil(bool (*done)(const std::string&, const std::string&), const std::string& a,
               const std::string& b) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done(a, b)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool bothThere(const std::string& a, const std::string& b) {
  std::error_code error;
  return fs::exists(a, error) && fs::exists(b, error);
}

// A link counts as there until it is itself removed, even when its terminal has already gone;
// exists() in bothThere() follows the link and needs the terminal too.
bool bothGone(const std::string& a, const std::string& b) {
  std::error_code error;
  return !fs::is_symlink(a, error) && !fs::is_symlink(b, error);
}

}  // namespace

SocatPair::SocatPair() {
  std::string pattern = (fs::temp_directory_path() / "quillet-socat-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder");
  }
  folder_ = pattern;
  port_ = folder_ + "/port";
  device_ = folder_ + "/device";
}

SocatPair::~SocatPair() {
  stop();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

bool SocatPair::start() {
  const std::string first = "pty,link=" + port_ + ",raw,echo=0";
  const std::string second = "pty,link=" + device_ + ",raw,echo=0";
  std::vector<char*> argv = {const_cast<char*>("socat"), const_cast<char*>(first.c_str()),
                             const_cast<char*>(second.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int failed = ::posix_spawnp(&pid_, "socat", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // pid_ goes back to -1 so that stop() has nothing to signal. When the links merely fail to
  // appear in time, pid_ stays set and stop() still ends that socat.
  if (failed != 0) {
    pid_ = -1;
    return false;
  }
  return waitUntil(bothThere, port_, device_);
}

// SIGTERM leaves socat the chance to remove its links, and it is reaped before the folder is
// looked at. Does nothing when no socat runs, so the destructor may follow an earlier stop().
void SocatPair::stop() {
  if (pid_ < 0) {
    return;
  }
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  waitUntil(bothGone, port_, device_);
}

}  // namespace quillet::test
