// Moves the bytes between a transport and the connection object: a reader
// thread reads the transport into a large buffer and hands the connection one
// whole frame at a time, a writer thread takes the stack's encoded frames and
// writes them. One manager runs one connection; there is no reconnection.
#pragma once

#include <SDL.h>

class Ovra;
class Transport;

class TransportManager {
 public:
  TransportManager() = default;
  ~TransportManager();
  TransportManager(const TransportManager&) = delete;
  TransportManager& operator=(const TransportManager&) = delete;

  // Stores the four values, connects the transport on the calling thread and
  // starts "TransportManager-read-thread" and "TransportManager-write-thread".
  // false when the transport cannot connect or a thread cannot be created.
  bool start(Ovra* connection, Transport* transport, void (*errorCallback)(void*),
             void* userData);
  // Ends the connection: sets the stop flag, lets the transport's calls
  // return at once, waits for (or detaches) both threads and closes the
  // transport. The writer only leaves a blocking wait for the next frame when
  // the stack releases it, so the stack's prepareShutdown comes first.
  void stop();
  // The error path of both threads: the first failure of a connection sets
  // the stop flag and calls the error callback; later ones do nothing.
  void error();

  static int readingThread(void* manager);
  static int writingThread(void* manager);

 private:
  void readingLoop();
  void writingLoop();
  bool stopping() { return SDL_AtomicGet(&stopFlag) != 0; }

  Ovra* connection = nullptr;
  Transport* transport = nullptr;
  SDL_Thread* readerThread = nullptr;
  SDL_Thread* writerThread = nullptr;
  SDL_atomic_t stopFlag{};
  void (*errorCallback)(void*) = nullptr;
  void* userData = nullptr;
};
