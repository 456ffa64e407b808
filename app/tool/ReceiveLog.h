// A file that gets every received byte as it comes, raw: the log that "Log to File" keeps. Each
// write goes straight to the system, so that a full disk or a removed file is found at the write
// that failed, not at a later flush. While what was sent is logged too, each line starts with the
// mark of its side.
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
  // The marks before each line of what was sent and of what was received.
  static constexpr std::string_view kSentMark = "> ";
  static constexpr std::string_view kReceivedMark = "< ";
  // Appends `lines`, marked, which start a side's turn when `turn`: a turn that comes before the
  // other side's line has ended ends that line with CR LF first, so that each mark starts a line
  // of the file.
  bool writeTurn(std::string_view lines, bool turn);
  void stop();

  bool active() const { return file_.isOpen(); }
  QString path() const { return file_.fileName(); }
  const QString& error() const { return error_; }

 private:
  QFile file_;
  QString error_;
  // The last byte written was no CR or LF.
  bool lineOpen_ = false;
};

}  // namespace quillet
