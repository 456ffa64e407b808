// The exit tests run the program's own loop in a child process: the test binary starts itself
// again with QUILLET_TEST_EXIT naming the way out, and the child runs the window as the
// program does, takes that way out, and returns what the program would return.
#pragma once

#include "app/window/Application.h"

namespace quillet::test {

inline constexpr const char* kExitWayVariable = "QUILLET_TEST_EXIT";

// `way` is "button", "menu", "closebox" or a signal ("SIGINT", "SIGTERM", "SIGHUP") that the
// child sends itself, followed by ":open" to open loop:// first. Prints the status log's last
// line when the way is taken (for a signal also when the loop ends), and again when the
// component goes.
int runExitChild(quillet::Application& app, const QString& way);

}  // namespace quillet::test
