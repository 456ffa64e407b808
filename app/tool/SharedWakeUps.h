// Timers whose work may run a little early, at a wake-up that the program has for another reason.
// At 921600 baud the window wakes for data some sixty times a second, and on a virtual machine a
// wake-up of a timer's own costs the process more than the timer's work.
#pragma once

class QTimer;

namespace quillet {

// Whether `timer` runs and is due within `milliseconds`. If so, it is started again (stopped, if
// it is a single shot), and the caller does its work now, as its timeout would have.
bool takeDueSoon(QTimer& timer, int milliseconds);

}  // namespace quillet
