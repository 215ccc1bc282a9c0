// The application's connection object: the one place where the head unit
// meets the receiver protocol stack. Around the stack's root object it hands
// the stack the TLS credentials and the car and head-unit identity from the
// configuration, hands out service ids to the endpoints the application
// creates, owns the transport manager with its reader and writer threads,
// cuts the reader's byte stream into whole frames and gives the writer the
// stack's next outgoing frame.
//
// Calling order: construct, init, the controller's session configuration,
// endpoints created with ids taken from nextServiceId and registered with
// registerService, start; then the transport threads run enqueueIncoming,
// setLastSuccessfulReadTime and getPendingMessage; shutdown; destruction.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "IControllerCallbacks.h"
#include "IoBuffer.h"
#include "OvraReceiver.h"
#include "TransportManager.h"

class Configuration;
class Transport;

class Ovra : public OvraReceiver {
 public:
  Ovra();
  ~Ovra();
  Ovra(const Ovra&) = delete;
  Ovra& operator=(const Ovra&) = delete;

  // Initialises the stack, hands it the head unit's credentials and the
  // organisation name the phone's certificate must carry, and writes the
  // identity. Main thread, once, before any endpoint is registered.
  bool init(const Configuration& configuration,
            const std::shared_ptr<IControllerCallbacks>& callbacks);
  // Queues the version request, connects the transport on the calling
  // thread and starts the reader and writer threads. true also when already
  // started.
  bool start(Transport* transport, void (*errorCallback)(void*), void* userData);
  // Stops the stack and the transport threads. Safe when not initialised and
  // more than once.
  void shutdown();

  // Reader thread. `data` begins with the first byte the stack has not taken
  // yet. Returns the size of the one whole frame taken from the front of it,
  // 0 when it does not yet hold a whole frame, -1 when the stream is broken.
  long enqueueIncoming(unsigned char* data, size_t length);
  // Writer thread. Blocks until the stack has a frame and writes it in wire
  // form into the buffer (replacing its block); false tells the writer to
  // stop.
  bool getPendingMessage(IoBuffer* buffer);
  // Writer thread: whether getPendingMessage would return without waiting.
  bool hasPendingMessage();

  // Time of the last transport read that delivered bytes (getCurrentNanos).
  void setLastSuccessfulReadTime(uint64_t nanos);
  uint64_t getLastSuccessfulReadTime();

  // Reader and writer threads between the transport and this object.
  TransportManager transportManager;
  // Set by a successful init, cleared by shutdown.
  bool initialised = false;
  // Set by a successful start, cleared by shutdown.
  bool started = false;
  // The service id the next endpoint takes: whoever constructs an endpoint
  // uses the current value and adds 1. Only the main thread takes ids,
  // before start. Service 0 is the controller's; ids are never released.
  int32_t nextServiceId = 1;
  // Guarded by readTimeMutex.
  uint64_t lastSuccessfulReadTime = 0;
  SDL_mutex* readTimeMutex = nullptr;
};
