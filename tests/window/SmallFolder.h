// A folder on a disk of a few MiB for a history's temporary file: a tmpfs where this process may
// mount one, or else a limit on the size of the files it writes. `reason` says why there is none.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <string>

namespace quillet::test {

class SmallFolder {
 public:
  static constexpr rlim_t kBytes = rlim_t(4) << 20;

  SmallFolder() {
    const QByteArray path = folder_.path().toLocal8Bit();
    if (!folder_.isValid()) {
      reason_ = "no temporary folder";
    } else if (::mount("tmpfs", path.constData(), "tmpfs", 0, "size=4m,mode=0700") == 0) {
      mounted_ = true;
    } else if (!limitFileSizes()) {
      reason_ = "neither a tmpfs can be mounted nor a file-size limit set here";
    }
  }
  ~SmallFolder() {
    if (mounted_) {
      ::umount2(folder_.path().toLocal8Bit().constData(), MNT_DETACH);
    }
    if (limited_) {
      ::setrlimit(RLIMIT_FSIZE, &limit_);
    }
  }
  SmallFolder(const SmallFolder&) = delete;
  SmallFolder& operator=(const SmallFolder&) = delete;

  // Empty when the folder is there.
  const std::string& reason() const { return reason_; }
  QString path() const { return folder_.path(); }

 private:
  bool limitFileSizes() {
    // A write past the limit then fails rather than ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (::getrlimit(RLIMIT_FSIZE, &limit_) != 0 || limit_.rlim_max < kBytes) {
      return false;
    }
    rlimit small = limit_;
    small.rlim_cur = kBytes;
    limited_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    return limited_;
  }

  QTemporaryDir folder_;
  bool mounted_ = false;
  bool limited_ = false;
  rlimit limit_{};
  std::string reason_;
};

}  // namespace quillet::test
