// The application object of the component's tests. Like the tool's, it catches every exception
// that escapes an event handler; the tests read what it caught. Tests of the hand-over to the
// UI thread may replace it with a new one, as a program that ends one application object and
// creates another does.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quillet::test {

// Creates the first application object; `argc` and `argv` must outlive every one.
void startApplication(int& argc, char** argv);

// Destroys the application object, at the end of the test program.
void stopApplication();

// The messages of the exceptions that escaped an event handler since the last call, in order.
std::vector<std::string> takeEscapedErrors();

// Destroys the application object, runs `whileNone` while there is none, then creates a new
// one.
void replaceApplication(const std::function<void()>& whileNone = {});

}  // namespace quillet::test
