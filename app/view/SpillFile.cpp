#include "app/view/SpillFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#else
#include <QTemporaryFile>
#endif

namespace quillet {

namespace {

// The user's cache folder or the temporary folder, whichever has more room.
QString roomiestFolder() {
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                        QStringLiteral("/quillet");
  const QString temporary = QDir::tempPath();
  if (!QDir().mkpath(cache)) {
    return temporary;
  }
  return QStorageInfo(cache).bytesAvailable() >= QStorageInfo(temporary).bytesAvailable()
             ? cache
             : temporary;
}

#ifdef Q_OS_UNIX

// Repeats `transfer(done)`, a read or write of what is left after `done` bytes, until all `size`
// have gone; false when the system gives no more.
template <typename Transfer>
bool transferAll(std::size_t size, Transfer transfer) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t moved = transfer(done);
    if (moved < 0 && errno == EINTR) {
      continue;
    }
    if (moved <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(moved);
  }
  return true;
}

class PosixSpillFile final : public SpillFile {
 public:
  explicit PosixSpillFile(int fd) : fd_(fd) {}
  ~PosixSpillFile() override { ::close(fd_); }
  PosixSpillFile(const PosixSpillFile&) = delete;
  PosixSpillFile& operator=(const PosixSpillFile&) = delete;

  bool write(std::uint64_t offset, const void* data, std::size_t size) override {
    const auto* bytes = static_cast<const char*>(data);
    return transferAll(size, [&](std::size_t done) {
      return ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    });
  }

  bool read(std::uint64_t offset, void* data, std::size_t size) const override {
    auto* bytes = static_cast<char*>(data);
    return transferAll(size, [&](std::size_t done) {
      return ::pread(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    });
  }

  void release(std::uint64_t offset, std::size_t size) override {
#ifdef FALLOC_FL_PUNCH_HOLE
    ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                static_cast<off_t>(size));
#else
    static_cast<void>(offset);
    static_cast<void>(size);
#endif
  }

 private:
  int fd_;
};

// Unnamed from the start where the file system can; else named for an instant, only for its
// owner, and unlinked before anything is written.
int openUnnamed(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
#ifdef O_TMPFILE
  const int fd = ::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0) {
    return fd;
  }
#endif
  std::string name = path.toStdString() + "/quillet-history-XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named < 0) {
    return -1;
  }
  ::unlink(name.c_str());
  ::fchmod(named, S_IRUSR | S_IWUSR);
  return named;
}

#else

// Where there is no unnamed file, the file is removed when it is closed; only its owner may
// read it.
class QtSpillFile final : public SpillFile {
 public:
  explicit QtSpillFile(const QString& folder)
      : file_(folder + QStringLiteral("/quillet-history-XXXXXX")) {}
  bool open() { return file_.open() && file_.setPermissions(QFile::ReadOwner | QFile::WriteOwner); }

  bool write(std::uint64_t offset, const void* data, std::size_t size) override {
    return file_.seek(static_cast<qint64>(offset)) &&
           file_.write(static_cast<const char*>(data), static_cast<qint64>(size)) ==
               static_cast<qint64>(size);
  }
  bool read(std::uint64_t offset, void* data, std::size_t size) const override {
    return file_.seek(static_cast<qint64>(offset)) &&
           file_.read(static_cast<char*>(data), static_cast<qint64>(size)) ==
               static_cast<qint64>(size);
  }
  void release(std::uint64_t, std::size_t) override {}

 private:
  mutable QTemporaryFile file_;
};

#endif

// Closes the files handed to it one after another on a thread that it starts with the first one
// and joins when the program ends, once the last file is closed.
class Closer {
 public:
  Closer() = default;
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  ~Closer() {
    {
      const std::lock_guard lock(mutex_);
      ending_ = true;
    }
    handed_.notify_one();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  void hand(std::unique_ptr<SpillFile> file) {
    {
      const std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(file));
      if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
      }
    }
    handed_.notify_one();
  }

  void waitForAll() {
    std::unique_lock lock(mutex_);
    closed_.wait(lock, [this] { return waiting_.empty() && !closing_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      handed_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
      if (waiting_.empty()) {
        return;
      }
      std::unique_ptr<SpillFile> file = std::move(waiting_.front());
      waiting_.pop_front();
      closing_ = true;
      lock.unlock();
      file.reset();
      lock.lock();
      closing_ = false;
      closed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable handed_;
  std::condition_variable closed_;
  std::deque<std::unique_ptr<SpillFile>> waiting_;
  bool closing_ = false;
  bool ending_ = false;
  std::thread thread_;
};

Closer& closer() {
  static Closer instance;
  return instance;
}

}  // namespace

void SpillFile::closeLater(std::unique_ptr<SpillFile> file) {
  if (file != nullptr) {
    closer().hand(std::move(file));
  }
}

void SpillFile::waitForClosing() {
  closer().waitForAll();
}

std::unique_ptr<SpillFile> SpillFile::create(const QString& folder) {
  const QString place = folder.isEmpty() ? roomiestFolder() : folder;
#ifdef Q_OS_UNIX
  // A write past a limit on file sizes then fails, and the store drops its oldest chunks,
  // rather than the signal ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  const int fd = openUnnamed(place);
  if (fd < 0) {
    return nullptr;
  }
  return std::make_unique<PosixSpillFile>(fd);
#else
  auto file = std::make_unique<QtSpillFile>(place);
  if (!file->open()) {
    return nullptr;
  }
  return file;
#endif
}

}  // namespace quillet
