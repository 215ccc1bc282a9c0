// Ctrl-C (SIGINT) and SIGTERM end the program at any stage: while the
// configuration loads (a blocking read of a pipe or a slow file included),
// and in the main loop, which then ends through an SDL_QUIT event and runs
// the normal teardown.
//
// The handlers only set a flag and wake a watcher thread through a pipe; the
// watcher posts SDL_QUIT, so the main loop ends whether it polls or waits
// for events. The handlers are installed without SA_RESTART: a blocking
// system call of the main thread returns EINTR, and readers that loop on
// EINTR check stopRequested() before they read again.
#pragma once

namespace stopsignals {

// Installs the handlers of SIGINT and SIGTERM. Main thread, first thing in
// main, before SDL_Init (SDL then installs none of its own).
void install();

// True once SIGINT or SIGTERM arrived. Any thread.
bool stopRequested();

// From now on (and for a request that came before) a stop request posts
// SDL_QUIT. Main thread, after SDL_Init; false when the watcher thread
// cannot be started (a request then still sets the flag).
bool startQuitEvents();

// Ends the watcher thread. Main thread, before SDL_Quit.
void stopQuitEvents();

}  // namespace stopsignals
