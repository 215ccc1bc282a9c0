#include "StopSignals.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cerrno>

#include "Log.h"

namespace {

// Set by the handlers (any thread), read by every thread.
std::atomic<bool> gStopRequested{false};
// The thread that ran install(): the one whose blocking calls a signal must
// interrupt. Written once before the handlers exist.
pthread_t gMainThread;
// Wake-up pipe of the watcher: the handlers write to [1], the watcher reads
// [0]. Created by install() before the handlers exist; never closed (the
// process may still receive a signal while it exits).
int gWakePipe[2] = {-1, -1};
// Readable from the first stop request on and never read: a wait that polls
// it beside its own descriptor cannot miss a request, whenever it comes.
// Created by install() before the handlers exist; never closed.
int gStopEvent = -1;
// Main thread only: the watcher and its end flag (set before the wake-up
// that ends it).
SDL_Thread* gWatcher = nullptr;
std::atomic<bool> gWatcherEnds{false};

static_assert(std::atomic<bool>::is_always_lock_free, "the handlers need a lock-free flag");

void onStopSignal(int signal) {
  const int savedErrno = errno;
  gStopRequested.store(true);
  if (gStopEvent >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = write(gStopEvent, &one, sizeof(one));
  }
  if (gWakePipe[1] >= 0) {
    const char byte = 's';
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t ignored = write(gWakePipe[1], &byte, 1);
  }
  // The kernel may pick any thread for a process-wide signal; the main
  // thread's blocking read must see it too, to notice the request.
  if (!pthread_equal(pthread_self(), gMainThread)) {
    pthread_kill(gMainThread, signal);
  }
  errno = savedErrno;
}

int watch(void*) {
  for (;;) {
    char byte = 0;
    const ssize_t got = read(gWakePipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (gWatcherEnds.load() || got <= 0) return 0;
    if (gStopRequested.load()) {
      SDL_Event event;
      SDL_zero(event);
      event.type = SDL_QUIT;
      SDL_PushEvent(&event);
    }
  }
}

}  // namespace

namespace stopsignals {

void install() {
  gMainThread = pthread_self();
  gStopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (pipe2(gWakePipe, O_CLOEXEC) != 0) {
    gWakePipe[0] = gWakePipe[1] = -1;
  } else {
    // The handlers never wait for the watcher.
    fcntl(gWakePipe[1], F_SETFL, fcntl(gWakePipe[1], F_GETFL) | O_NONBLOCK);
  }
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking call of the main thread returns EINTR.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // SDL would otherwise install handlers of its own where none are set.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

bool stopRequested() { return gStopRequested.load(); }

bool waitForInput(int fd) {
  struct pollfd waits[2] = {{fd, POLLIN, 0}, {gStopEvent, POLLIN, 0}};
  const nfds_t count = gStopEvent >= 0 ? 2 : 1;
  for (;;) {
    if (stopRequested()) return false;
    const int ready = poll(waits, count, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (count == 2 && waits[1].revents != 0) return false;
    // Readable, ended, failed, or poll itself failed: the read tells which.
    return !stopRequested();
  }
}

bool startQuitEvents() {
  if (gWakePipe[0] < 0) {
    utils::Log::E("Cannot watch for Ctrl-C and SIGTERM: no wake-up pipe.");
    return false;
  }
  gWatcherEnds.store(false);
  {
    // The watcher takes no signal itself.
    BlockedStopSignals blocked;
    gWatcher = SDL_CreateThread(watch, "stop-signal-thread", nullptr);
  }
  if (gWatcher == nullptr) {
    utils::Log::E("SDL_CreateThread failed for the signal watcher: %s", SDL_GetError());
    return false;
  }
  // A request that came before the watcher existed.
  if (gStopRequested.load()) {
    const char byte = 's';
    [[maybe_unused]] const ssize_t ignored = write(gWakePipe[1], &byte, 1);
  }
  return true;
}

void stopQuitEvents() {
  if (gWatcher == nullptr) return;
  gWatcherEnds.store(true);
  const char byte = 'e';
  // The pipe is non-blocking; a full pipe wakes the watcher all the same.
  [[maybe_unused]] const ssize_t ignored = write(gWakePipe[1], &byte, 1);
  SDL_WaitThread(gWatcher, nullptr);
  gWatcher = nullptr;
}

BlockedStopSignals::BlockedStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &mPrevious);
}

BlockedStopSignals::~BlockedStopSignals() { pthread_sigmask(SIG_SETMASK, &mPrevious, nullptr); }

}  // namespace stopsignals
