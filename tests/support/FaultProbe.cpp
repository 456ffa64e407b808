#include "tests/support/FaultProbe.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fault_support {

CpuMeter::CpuMeter(Scope scope)
    : scope_(scope), cpuStart_(cpuSeconds()), wallStart_(std::chrono::steady_clock::now()) {}

double CpuMeter::cpuSeconds() const {
  rusage usage{};
  getrusage(scope_ == Scope::Process ? RUSAGE_SELF : RUSAGE_THREAD, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double CpuMeter::coreShare() const {
  std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart_;
  return (cpuSeconds() - cpuStart_) / wall.count();
}

const std::string& BadPortNames::regularFileText() {
  static const std::string text = "keep me as I am\n";
  return text;
}

BadPortNames::BadPortNames() {
  char pattern[] = "/tmp/quillet-faults-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  regularFile_ = directory_ + "/notes.txt";
  std::ofstream(regularFile_) << regularFileText();

  holder_.Connect(held_.slavePath());
  if (holder_.LastError() != sOK)
    throw std::runtime_error("the holding engine could not open its terminal");

  cases_ = {
      {"empty", "", ENOENT},
      {"missing", directory_ + "/ttyNothing", ENOENT},
      {"directory", directory_, EISDIR},
      {"regular file", regularFile_, ENOTTY},
      {"/dev/null", "/dev/null", ENOTTY},
      {"held by another engine", held_.slavePath(), EBUSY},
      // Cut at the NUL it would name the held terminal: it must be refused, not truncated.
      {"NUL byte", held_.slavePath() + std::string(1, '\0') + "x", EINVAL},
      // The number does not fit, so it converts to the default and the name stays as it is: a
      // relative path that does not exist.
      {"COM number too large", "COM99999999999", ENOENT},
  };
}

BadPortNames::~BadPortNames() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::string BadPortNames::regularFileContent() const {
  std::ifstream in(regularFile_);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace fault_support
