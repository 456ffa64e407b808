// A file that gets every received byte as it comes, raw: the log that "Log to File" keeps. Each
// write goes straight to the system, so that a full disk or a removed file is found at the write
// that failed, not at a later flush.
#pragma once

#include <QFile>
#include <QString>

#include <string_view>

namespace quillet {

class ReceiveLog {
 public:
  // Starts a log at the end of the file at `path`, which is made if it is missing: an earlier
  // log is never lost. False when it cannot be written; `error` then says why.
  bool start(const QString& path);
  // Appends `bytes`. False when the write failed: the log has then stopped, and `error` says why.
  bool write(std::string_view bytes);
  void stop();

  bool active() const { return file_.isOpen(); }
  QString path() const { return file_.fileName(); }
  const QString& error() const { return error_; }

 private:
  QFile file_;
  QString error_;
};

}  // namespace quillet
