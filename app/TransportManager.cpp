#include "TransportManager.h"

#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "Ovra.h"
#include "Transport.h"
#include "util.h"

namespace {

// Both buffers are allocated once per connection.
constexpr size_t kBufferSize = 16 * 1024 * 1024;
// The most bytes one read asks for, and the room the writer's frame block
// starts with.
constexpr int kChunkSize = 131080;
// The reader moves the unconsumed bytes to the front only once this many
// have been consumed, so a frame is normally handed over where it was read.
constexpr size_t kCompactThreshold = 8 * 1024 * 1024;
// The threads wait inside the transport until it can move bytes or is
// asked to stop.
constexpr int kWaitUntilReady = -1;

}  // namespace

TransportManager::~TransportManager() { stop(); }

bool TransportManager::start(Ovra* connection, Transport* transport,
                             void (*errorCallback)(void*), void* userData) {
  this->connection = connection;
  this->transport = transport;
  this->errorCallback = errorCallback;
  this->userData = userData;

  // The transport logs why it could not connect.
  if (!transport->init()) return false;

  SDL_AtomicSet(&stopFlag, 0);
  readerThread = SDL_CreateThread(readingThread, "TransportManager-read-thread", this);
  if (readerThread == nullptr) {
    utils::Log::E("SDL_CreateThread failed for reading: %s", SDL_GetError());
    return false;
  }
  writerThread = SDL_CreateThread(writingThread, "TransportManager-write-thread", this);
  if (writerThread == nullptr) {
    utils::Log::E("SDL_CreateThread failed for writing: %s", SDL_GetError());
    // The reader ends at its next check; stop() waits for it.
    SDL_AtomicSet(&stopFlag, 1);
    return false;
  }
  return true;
}

void TransportManager::stop() {
  SDL_AtomicSet(&stopFlag, 1);
  if (transport == nullptr) return;

  transport->prepareToStop();
  if (transport->detachOnShutdown()) {
    SDL_DetachThread(readerThread);
    SDL_DetachThread(writerThread);
  } else {
    SDL_WaitThread(readerThread, nullptr);
    SDL_WaitThread(writerThread, nullptr);
  }
  readerThread = nullptr;
  writerThread = nullptr;

  // No thread uses the transport any more.
  transport->stop();
  transport = nullptr;
  connection = nullptr;
}

void TransportManager::error() {
  // Only the first failure of a connection reports it.
  if (SDL_AtomicCAS(&stopFlag, 0, 1) && errorCallback != nullptr) {
    errorCallback(userData);
  }
}

int TransportManager::readingThread(void* manager) {
  static_cast<TransportManager*>(manager)->readingLoop();
  return 0;
}

int TransportManager::writingThread(void* manager) {
  static_cast<TransportManager*>(manager)->writingLoop();
  return 0;
}

void TransportManager::readingLoop() {
  auto* buffer = static_cast<unsigned char*>(malloc(kBufferSize));
  if (buffer == nullptr) {
    utils::Log::E("Cannot allocate the input buffer.");
    error();
    return;
  }
  size_t filled = 0;
  size_t consumed = 0;

  while (!stopping()) {
    if (kBufferSize - filled < static_cast<size_t>(kChunkSize)) {
      utils::Log::E("Input buffer is full.");
      error();
      break;
    }

    int received = 0;
    const bool ok = transport->read(buffer + filled, kChunkSize, &received, kWaitUntilReady);
    if (stopping()) break;
    if (!ok) {
      utils::Log::E("Failed to read from transport - disconnect. Exiting...");
      error();
      break;
    }
    // Nothing yet (an interrupted wait): wait again.
    if (received < 1) continue;

    connection->setLastSuccessfulReadTime(getCurrentNanos());
    filled += static_cast<size_t>(received);
    bool broken = false;
    for (;;) {
      const long taken = connection->enqueueIncoming(buffer + consumed, filled - consumed);
      if (taken > 0) {
        consumed += static_cast<size_t>(taken);
        continue;
      }
      if (taken < 0) {
        utils::Log::E("Out of sync with phone. Exiting...");
        consumed = filled;
        broken = true;
      }
      // 0: the rest is an incomplete frame that waits for more bytes.
      break;
    }
    if (broken) {
      error();
      break;
    }

    if (consumed >= kCompactThreshold) {
      memmove(buffer, buffer + consumed, filled - consumed);
      filled -= consumed;
      consumed = 0;
    }
  }
  free(buffer);
}

void TransportManager::writingLoop() {
  auto* output = static_cast<unsigned char*>(malloc(kBufferSize));
  IoBuffer frame;
  if (output == nullptr || !frame.allocate(kChunkSize)) {
    utils::Log::E("Cannot allocate the output buffer.");
    free(output);
    error();
    return;
  }
  // Bytes in the output buffer, and how many of them the transport took.
  size_t pending = 0;
  size_t sent = 0;
  // Set when the loop ends because of a stop (not a failure of its own).
  bool stopped = false;

  for (;;) {
    if (stopping()) {
      stopped = true;
      break;
    }
    // A new frame is taken only once everything before it is written: the
    // wait for the next frame may be long, and the tail of a partly written
    // frame must not wait for it.
    if (sent >= pending) {
      pending = 0;
      sent = 0;
      if (!connection->getPendingMessage(&frame)) {
        error();
        break;
      }
      const size_t size = frame.size();
      if (size > kBufferSize) {
        utils::Log::E("Output buffer is full.");
        error();
        break;
      }
      if (size > 0) memcpy(output, frame.begin(), size);
      pending = size;
      if (pending == 0) continue;
    }

    int written = 0;
    const bool ok = transport->write(output + sent, static_cast<int>(pending - sent), &written,
                                     kWaitUntilReady);
    if (ok && written > 0) sent += static_cast<size_t>(written);
    if (stopping()) {
      stopped = true;
      break;
    }
    if (!ok) {
      utils::Log::E("Failed to write to transport - disconnect. Exiting...");
      error();
      break;
    }
    // Written below 1: the wait ended without the stream taking anything;
    // the next turn waits again.
  }
  // Stopped: what is still held for the phone goes out as far as the stream
  // takes it at once, above all the framing-error notice of a broken
  // stream, which the reader queues just before it stops both threads (this
  // thread may see the stop before the notice). A stop never waits for the
  // phone, and a stream that fails ends this quietly.
  if (stopped) {
    for (;;) {
      while (sent < pending) {
        int written = 0;
        if (!transport->write(output + sent, static_cast<int>(pending - sent), &written, 0) ||
            written < 1) {
          free(output);
          return;
        }
        sent += static_cast<size_t>(written);
      }
      if (!connection->hasPendingMessage() || !connection->getPendingMessage(&frame) ||
          frame.size() > kBufferSize) {
        break;
      }
      if (frame.size() > 0) memcpy(output, frame.begin(), frame.size());
      pending = frame.size();
      sent = 0;
    }
  }
  free(output);
}
