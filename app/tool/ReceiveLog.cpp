/*
 * Opens, feeds and closes one append-only file, and carries from write to write whether the last
 * byte left a line unfinished, which `writeTurn` goes by.
 */
#include "app/tool/ReceiveLog.h"

#include <string>

namespace quillet {

bool ReceiveLog::start(const QString& path) {
  stop();
  file_.setFileName(path);
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
    error_ = file_.errorString();
    return false;
  }
  error_.clear();
  lineOpen_ = false;
  return true;
}

bool ReceiveLog::write(std::string_view bytes) {
  const auto size = static_cast<qint64>(bytes.size());
  if (file_.write(bytes.data(), size) == size) {
    // An empty write leaves the state as it was; after "ab" the line is open, after "ab\r" it is
    // not.
    lineOpen_ = !bytes.empty() ? bytes.back() != '\r' && bytes.back() != '\n' : lineOpen_;
    return true;
  }
  error_ = file_.errorString();
  file_.close();
  return false;
}

bool ReceiveLog::writeTurn(std::string_view lines, bool turn) {
  if (turn && lineOpen_) {
    std::string ended("\r\n");
    ended.append(lines);
    return write(ended);
  }
  return write(lines);
}

void ReceiveLog::stop() {
  file_.close();
}

}  // namespace quillet
