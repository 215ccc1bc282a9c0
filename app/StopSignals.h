// Ctrl-C (SIGINT) and SIGTERM end the program at any stage: while the
// configuration loads (a blocking read of a pipe or a slow file included),
// and in the main loop, which then ends through an SDL_QUIT event and runs
// the normal teardown.
//
// The handlers only set a flag, mark a stop descriptor readable and wake a
// watcher thread through a pipe; the watcher posts SDL_QUIT, so the main
// loop ends whether it polls or waits for events. A blocking read of the
// loading phase waits in waitForInput(), which polls the stop descriptor
// beside its own: a request that comes at any moment, also just before the
// wait begins, ends the wait. (A flag checked before a blocking call would
// miss a signal that arrives between the check and the call.) The handlers
// are installed without SA_RESTART, so other blocking calls of the main
// thread return EINTR.
#pragma once

#include <signal.h>

namespace stopsignals {

// Installs the handlers of SIGINT and SIGTERM. Main thread, first thing in
// main, before SDL_Init (SDL then installs none of its own).
void install();

// True once SIGINT or SIGTERM arrived. Any thread.
bool stopRequested();

// Waits until `fd` has something to read (data, its end or an error) and
// returns true, or returns false once a stop was requested (also one that
// came before the call). Without install() it only waits for `fd`. Any
// thread; meant for the main thread's reads while the configuration loads.
bool waitForInput(int fd);

// From now on (and for a request that came before) a stop request posts
// SDL_QUIT. Main thread, after SDL_Init; false when the watcher thread
// cannot be started (a request then still sets the flag).
bool startQuitEvents();

// Ends the watcher thread. Main thread, before SDL_Quit.
void stopQuitEvents();

// While one exists, the calling thread takes no stop signal; a thread it
// starts meanwhile inherits that and never takes one. For the program's
// own helper threads that may end at any time: a signal the kernel hands
// to a thread that is just ending must not be lost (a sanitizer's runtime,
// which defers signals to the next safe point, drops those of an ending
// thread), and the main thread then takes it. Any thread.
class BlockedStopSignals {
 public:
  BlockedStopSignals();
  ~BlockedStopSignals();
  BlockedStopSignals(const BlockedStopSignals&) = delete;
  BlockedStopSignals& operator=(const BlockedStopSignals&) = delete;

 private:
  sigset_t mPrevious;
};

}  // namespace stopsignals
