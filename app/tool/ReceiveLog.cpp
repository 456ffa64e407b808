#include "app/tool/ReceiveLog.h"

namespace quillet {

bool ReceiveLog::start(const QString& path) {
  stop();
  file_.setFileName(path);
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
    error_ = file_.errorString();
    return false;
  }
  error_.clear();
  return true;
}

bool ReceiveLog::write(std::string_view bytes) {
  const auto size = static_cast<qint64>(bytes.size());
  if (file_.write(bytes.data(), size) == size) {
    return true;
  }
  error_ = file_.errorString();
  file_.close();
  return false;
}

void ReceiveLog::stop() {
  file_.close();
}

}  // namespace quillet
