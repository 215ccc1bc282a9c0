#include "Ovra.h"

#include <string>

#include "Configuration.h"
#include "Log.h"
#include "SdlMutexGuard.h"
#include "protos.pb.h"

Ovra::Ovra() { readTimeMutex = SDL_CreateMutex(); }

Ovra::~Ovra() {
  if (initialised) shutdown();
  if (readTimeMutex != nullptr) {
    SDL_DestroyMutex(readTimeMutex);
    readTimeMutex = nullptr;
  }
  // The transport manager's destructor stops it once more; with no transport
  // left that only sets its stop flag.
}

bool Ovra::init(const Configuration& configuration,
                const std::shared_ptr<IControllerCallbacks>& callbacks) {
  if (!OvraReceiver::init(callbacks)) return false;

  // The credentials come from the configuration (files it names, or the
  // built-in development set) and live only for this call.
  if (!mController.setClientCreds(configuration.GetSslRootCertificate(),
                                  configuration.GetSslClientCertificate(),
                                  configuration.GetSslPrivateKey())) {
    return false;
  }
  mController.setExpectedPeerName(configuration.GetSslPeerOrganization());

  mController.mMake = configuration.GetCarMake();
  mController.mModel = configuration.GetCarModel();
  mController.mYear = configuration.GetCarYear();
  mController.mVehicleId = configuration.GetCarId();

  mController.mHeadUnitMake = configuration.GetHeadUnitMake();
  mController.mHeadUnitModel = configuration.GetHeadUnitModel();
  mController.mHeadUnitSoftwareBuild = configuration.GetHeadUnitBuild();
  mController.mHeadUnitSoftwareVersion = configuration.GetHeadUnitVersion();

  mController.mDriverPosition = configuration.GetDriverPosition();
  mController.mVehicleType = configuration.GetVehicleType();

  const std::string displayName = configuration.GetCarDisplayName();
  if (!displayName.empty()) mController.mDisplayName = displayName;
  if (configuration.IsProbeOnly()) mController.mProbeOnly = true;

  initialised = true;
  return true;
}

bool Ovra::start(Transport* transport, void (*errorCallback)(void*), void* userData) {
  if (started) return true;
  // The version request is queued before any transport thread runs, so it
  // is the first frame the writer sends.
  OvraReceiver::start();
  if (!transportManager.start(this, transport, errorCallback, userData)) return false;
  started = true;
  return true;
}

void Ovra::shutdown() {
  if (initialised) {
    // Releases a writer blocked in getPendingMessage, so that the transport
    // threads can be waited for; the stack's state goes only after that.
    OvraReceiver::prepareShutdown();
    transportManager.stop();
    OvraReceiver::shutdown();
  }
  initialised = false;
  started = false;
}

long Ovra::enqueueIncoming(unsigned char* data, size_t length) {
  if (length < 4) return 0;
  const size_t frameSize = 4 + getAdditionalBytesToRead(data);
  if (length < frameSize) return 0;
  const int status = queueIncoming(data, frameSize);
  if (status == ovra::STATUS_SUCCESS) return static_cast<long>(frameSize);
  utils::Log::E("Ovra error %d.", status);
  if (status == ovra::STATUS_FRAMING_ERROR) {
    utils::Log::E("Stream is broken, please check phone.");
    return -1;
  }
  // Any other rejection only concerns this frame; the stream goes on.
  return static_cast<long>(frameSize);
}

bool Ovra::getPendingMessage(IoBuffer* buffer) { return getEncodedFrame(buffer); }

bool Ovra::hasPendingMessage() { return hasEncodedFrame(); }

void Ovra::setLastSuccessfulReadTime(uint64_t nanos) {
  SdlMutexGuard guard(readTimeMutex);
  lastSuccessfulReadTime = nanos;
}

uint64_t Ovra::getLastSuccessfulReadTime() {
  SdlMutexGuard guard(readTimeMutex);
  return lastSuccessfulReadTime;
}
