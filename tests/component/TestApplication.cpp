/*
 * Runs Qt's event handlers under a catch-all, so that an escaping exception ends as a stored
 * message instead of travelling on through Qt. The messages and their mutex are static, so they
 * outlast one application object and can still be taken after a replacement. startApplication has
 * to come first: it saves the argc and argv that replaceApplication uses again.
 */
#include "tests/component/TestApplication.h"

#include <QApplication>

#include <exception>
#include <memory>
#include <mutex>

namespace quillet::test {

namespace {

class TestApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
      record(error.what());
    } catch (...) {
      record("unknown exception");
    }
    return false;
  }

  static std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(escaped_, {});
  }

 private:
  static void record(const std::string& message) {
    std::lock_guard lock(mutex_);
    escaped_.push_back(message);
  }

  static inline std::mutex mutex_;
  static inline std::vector<std::string> escaped_;
};

int* savedArgc = nullptr;
char** savedArgv = nullptr;
std::unique_ptr<TestApplication> application;

}  // namespace

void startApplication(int& argc, char** argv) {
  savedArgc = &argc;
  savedArgv = argv;
  application = std::make_unique<TestApplication>(argc, argv);
}

void stopApplication() {
  application.reset();
}

std::vector<std::string> takeEscapedErrors() {
  return TestApplication::take();
}

void replaceApplication(const std::function<void()>& whileNone) {
  // The old object goes before the new one is built, because Qt allows one application object at a
  // time.
  application.reset();
  if (whileNone) {
    whileNone();
  }
  application = std::make_unique<TestApplication>(*savedArgc, savedArgv);
}

}  // namespace quillet::test
