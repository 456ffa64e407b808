/*
 * Lets a caller take over a timer's coming timeout, restarting or stopping the timer so that the
 * work is not done twice.
 */
#include "app/tool/SharedWakeUps.h"

#include <QTimer>

namespace quillet {

bool takeDueSoon(QTimer& timer, int milliseconds) {
  if (!timer.isActive()) {
    return false;
  }
  const int left = timer.remainingTime();
  if (left < 0 || left > milliseconds) {
    return false;
  }
  if (timer.isSingleShot()) {
    timer.stop();
  } else {
    timer.start();
  }
  return true;
}

}  // namespace quillet
