// A byte stream to the phone with a small read and write interface. The
// transport manager's reader thread only reads and its writer thread only
// writes, both at once on the same transport. Both pass a negative timeout:
// they wait inside the transport until it can move bytes or is asked to
// stop, instead of polling it.
#pragma once

#include <cstdint>

class Transport {
 public:
  virtual ~Transport() = default;

  // Connects; true when the stream is ready. Called once, on the thread that
  // starts the transport manager.
  virtual bool init() = 0;
  // Closes the stream; called after both threads have ended or been detached.
  virtual void stop() = 0;
  // Called first during a stop, while the threads may still run: afterwards
  // a read or a write returns promptly.
  virtual void prepareToStop() = 0;
  // Reads at most `length` bytes, waiting up to `timeoutMs` for some to
  // arrive (0: not at all; negative: until bytes arrive, the stream fails
  // or prepareToStop is called). false: the stream is gone. true with
  // *received below 1: nothing is available now.
  virtual bool read(uint8_t* buffer, int length, int* received, int timeoutMs) = 0;
  // Writes at most `length` bytes, waiting up to `timeoutMs` (as for read)
  // for the stream to take some. false: the stream is gone. true: *sent
  // bytes were accepted (below 1: none now).
  virtual bool write(const uint8_t* data, int length, int* sent, int timeoutMs) = 0;
  // true: the manager detaches its threads at shutdown instead of waiting
  // for them.
  virtual bool detachOnShutdown() { return false; }
};
