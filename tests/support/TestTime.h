// How long a test waits at most for something that must happen: the
// program ends, a message arrives, a thread stops. Each such wait is a
// deadline far above the time the thing takes, multiplied by one time scale
// that is 1 in a normal build and larger in a sanitizer build (which runs
// several times slower, and slower still on a busy machine). A deadline
// only bounds a wait on a condition: a passing test never waits it out.
//
// Not for intervals that the program under test must honour (a ping
// timeout, a throttled link, a pause of the phone) nor for windows in which
// nothing may happen: scaling those would change what is tested.
#pragma once

#include <chrono>

namespace testsupport {

// The factor for every deadline: the environment's OLVANE_TEST_TIME_SCALE
// when it holds a positive number, else the build's (see
// tests/CMakeLists.txt).
double timeScale();

// `duration` multiplied by the time scale.
std::chrono::milliseconds scaled(std::chrono::milliseconds duration);

// The deadline for one thing that must happen: 30 seconds, scaled.
std::chrono::milliseconds deadline();

}  // namespace testsupport
