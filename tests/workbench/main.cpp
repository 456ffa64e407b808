// The workbench's logic runs its timers (repeats, sequences, delayed answers) on an event loop,
// as in the program, but needs no window.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
