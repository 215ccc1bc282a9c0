/*
 * Drives the control channel of a link: start sends a version request, and an accepted version
 * response starts a TLS handshake whose records travel in encapsulated messages. A completed
 * handshake hands the TLS wrapper to the channel manager and reports success to the phone. A
 * service discovery request is then answered with the car's identity and the router's services,
 * and the ping service starts. routeMessage gates each incoming type on the atomic authentication
 * state and passes notifications to the application callbacks, while the send methods build
 * protobuf messages for the phone.
 */
#include "Controller.h"

#include <cstring>
#include <utility>

#include "ChannelManager.h"
#include "FrameCodec.h"
#include "MessageRouter.h"
#include "StackLog.h"

namespace {

// Version request: type, major and minor, each 16-bit big-endian, then the
// options. Version response body: major, minor and status, then the options.
constexpr size_t kVersionRequestHeaderSize = 6;
constexpr size_t kVersionResponseFieldsSize = 6;

// Parses the body of a control message (after its two type bytes); a body
// that does not parse is logged.
template <class Proto>
bool parseBody(const std::shared_ptr<IoBuffer>& message, Proto* proto) {
  // The first two bytes are the message type, so a 10-byte message gives an 8-byte body.
  if (proto->ParseFromArray(message->begin() + 2, static_cast<int>(message->size() - 2))) {
    return true;
  }
  STACK_LOG_PARSE_FAILURE();
  return false;
}

}  // namespace

Controller::Controller(MessageRouter* router, ChannelManager* channelManager)
    : ProtocolEndpointBase(0, false, router),
      mChannelManager(channelManager),
      mPingService(this) {
  // With a null router nothing is registered, and the ping service then gets no configuration from
  // the version response.
  if (mRouter != nullptr) mRouter->registerConnectionConfigurationListener(&mPingService);
}

Controller::~Controller() {
  // The ping thread may still send through this object: end it first.
  mPingService.shutdown();
}

void Controller::setCallbacks(const std::shared_ptr<IControllerCallbacks>& callbacks) {
  mCallbacks = callbacks;
}

// Hands out a copy of the shared pointer, so each caller keeps the callbacks alive for the length
// of its call even if setCallbacks replaces them.
std::shared_ptr<IControllerCallbacks> Controller::callbacks() const { return mCallbacks; }

bool Controller::setClientCreds(const std::string& rootCertificate,
                                const std::string& clientCertificate,
                                const std::string& privateKey) {
  // The handshake in startAuthentication runs on this wrapper, so credentials are loaded before
  // the version response arrives.
  return mSslWrapper.init(rootCertificate, clientCertificate, privateKey);
}

void Controller::shutdown() {
  // Same order as the destructor: the ping thread ends before the TLS state is released.
  mPingService.shutdown();
  mSslWrapper.shutdown();
}

// ---------------------------------------------------------------------------
// Link set-up

void Controller::start() { sendVersionRequest(); }

// Leaves the three pieces of state that a real exchange would: version accepted, the channel
// manager using the given wrapper, and authentication succeeded, so routeMessage takes
// post-handshake messages at once.
void Controller::adoptEstablishedTlsForTesting(SslWrapper* established) {
  mVersionOk = true;
  if (mChannelManager != nullptr) mChannelManager->mSslWrapper = established;
  mAuthState = AuthState::kSucceeded;
}

// With no options set the serialized options are 0 bytes, making a 6-byte payload; it goes out
// unencrypted because no TLS session exists yet, and if allocation fails nothing is sent or
// logged.
void Controller::sendVersionRequest() {
  ovra::VersionRequestOptions options;
  const size_t optionsSize = options.ByteSizeLong();
  IoBuffer payload;
  if (!payload.allocate(kVersionRequestHeaderSize + optionsSize)) return;
  FrameCodec::writeBe16(payload.data, ovra::MESSAGE_VERSION_REQUEST);
  FrameCodec::writeBe16(payload.data + 2, kProtocolMajorVersion);
  FrameCodec::writeBe16(payload.data + 4, kProtocolMinorVersion);
  // ByteSizeLong above cached the size that this call relies on, so the two calls must stay in
  // this order.
  options.SerializeWithCachedSizesToArray(payload.data + kVersionRequestHeaderSize);
  queueOutgoingUnencrypted(payload.begin(), payload.size());
  stackLog("Starting link. Requested protocol version: %u.%u",
           static_cast<unsigned>(kProtocolMajorVersion),
           static_cast<unsigned>(kProtocolMinorVersion));
}

// A body under 6 bytes is a framing error. Otherwise options that fail to parse are only logged
// and handling goes on. The return is success whenever the fields were present; acceptance is
// recorded separately, so a status other than STATUS_SUCCESS still returns success but leaves
// mVersionOk false and no handshake starts.
int Controller::handleVersionResponse(void* bytes, size_t length) {
  if (length < kVersionResponseFieldsSize) {
    stackLog("Version response too short: %zu bytes", length);
    return ovra::STATUS_FRAMING_ERROR;
  }
  const unsigned char* fields = static_cast<const unsigned char*>(bytes);
  const unsigned short major = FrameCodec::readBe16(fields);
  const unsigned short minor = FrameCodec::readBe16(fields + 2);
  const unsigned short status = FrameCodec::readBe16(fields + 4);

  ovra::VersionResponseOptions options;
  if (!options.ParseFromArray(fields + kVersionResponseFieldsSize,
                              static_cast<int>(length - kVersionResponseFieldsSize))) {
    STACK_LOG_PARSE_FAILURE();
  }
  handleVersionResponseOptions(options);
  stackLog("Phone reported protocol version %hu.%hu", major, minor);
  mVersionOk = status == ovra::STATUS_SUCCESS;
  return ovra::STATUS_SUCCESS;
}

// Only the connection configuration is taken from the options and passed to the router.
void Controller::handleVersionResponseOptions(const ovra::VersionResponseOptions& options) {
  if (options.has_connection_configuration() && mRouter != nullptr) {
    mRouter->applyConnectionConfiguration(options.connection_configuration());
  }
}

bool Controller::sendHandshakeOutput(IoBuffer* out) {
  // No output from a handshake step counts as failure to the caller in handleHandshakeData.
  if (out->data == nullptr || out->size() == 0) return false;
  queueOutgoingUnencrypted(out->begin(), out->size());
  return true;
}

// Starts the TLS client with no input. A negative result means the handshake goes on, and its
// first flight goes out unencrypted; a zero or positive result at this point is reported as an
// internal error.
int Controller::startAuthentication() {
  IoBuffer out;
  const int result = mSslWrapper.handshake(nullptr, 0, &out);
  if (result >= 0) return ovra::STATUS_INTERNAL_ERROR;
  sendHandshakeOutput(&out);
  return ovra::STATUS_SUCCESS;
}

// Feeds one phone record to TLS: negative means continue, 1 means done, anything else fails.
// Failure paths still return success because failAuthentication has already answered the phone and
// set the state that makes routeMessage refuse everything after.
int Controller::handleHandshakeData(const void* bytes, size_t length) {
  IoBuffer out;
  const int result = mSslWrapper.handshake(bytes, length, &out);
  if (result < 0) {
    // The handshake goes on; each flight of the phone must draw one of ours.
    if (sendHandshakeOutput(&out)) return ovra::STATUS_SUCCESS;
    failAuthentication(ovra::STATUS_AUTHENTICATION_FAILURE);
    return ovra::STATUS_SUCCESS;
  }
  if (result != 1) {
    failAuthentication(ovra::STATUS_AUTHENTICATION_FAILURE);
    return ovra::STATUS_SUCCESS;
  }
  // A finished handshake is not enough: the peer must also pass verification, and its failing
  // status is the one the phone receives.
  const int status = mSslWrapper.verifyPeer();
  if (status != ovra::STATUS_SUCCESS) {
    failAuthentication(status);
    return ovra::STATUS_SUCCESS;
  }
  // From here on every frame with the encrypted bit is protected, both ways.
  if (mChannelManager != nullptr) mChannelManager->mSslWrapper = &mSslWrapper;
  // The channel manager gets the wrapper before this response, yet the response is still queued
  // unencrypted by sendAuthResponse.
  mAuthState = AuthState::kSucceeded;
  sendAuthResponse(ovra::STATUS_SUCCESS);
  return ovra::STATUS_SUCCESS;
}

// The failed state is set first so routeMessage refuses every later message, then the phone and
// the application are told.
void Controller::failAuthentication(int status) {
  mAuthState = AuthState::kFailed;
  sendAuthResponse(status);
  stackLog("Shutting down connection due to auth failure.");
  if (auto cb = callbacks()) cb->unrecoverableErrorCallback(static_cast<ovra::MessageStatus>(status));
}

void Controller::sendAuthResponse(int status) {
  ovra::AuthResponse response;
  response.set_status(status);
  IoBuffer payload;
  MessageRouter::marshallProto(ovra::MESSAGE_AUTH_COMPLETE, response, &payload);
  queueOutgoingUnencrypted(payload.begin(), payload.size());
}

// Refused until the version exchange succeeded. The application is told, the response is sent, and
// only then the ping service starts, so the first ping follows the discovery response.
int Controller::handleServiceDiscoveryRequest(const ovra::ServiceDiscoveryRequest& request) {
  if (!mVersionOk) return ovra::STATUS_UNEXPECTED_MESSAGE;
  if (auto cb = callbacks()) {
    cb->serviceDiscoveryRequestCallback(request.small_icon(), request.medium_icon(),
                                        request.large_icon(), request.label_text(),
                                        request.device_name(),
                                        request.phone_info().instance_id());
  }
  sendServiceDiscoveryResponse();
  mPingService.start();
  return ovra::STATUS_SUCCESS;
}

void Controller::sendServiceDiscoveryResponse() {
  ovra::ServiceDiscoveryResponse response;
  // In probe-only mode the router supplies neither services nor connection configuration, so the
  // phone sees identity fields and the probe flag only.
  if (!mProbeOnly && mRouter != nullptr) mRouter->populateServiceDiscoveryResponse(&response);
  response.set_make(mMake);
  response.set_model(mModel);
  response.set_year(mYear);
  response.set_vehicle_id(mVehicleId);
  response.set_driver_position(static_cast<ovra::DriverPosition>(mDriverPosition));
  response.set_head_unit_make(mHeadUnitMake);
  response.set_head_unit_model(mHeadUnitModel);
  response.set_head_unit_software_build(mHeadUnitSoftwareBuild);
  response.set_head_unit_software_version(mHeadUnitSoftwareVersion);
  response.set_session_configuration(mSessionConfiguration);
  response.set_display_name(mDisplayName);
  response.set_probe_for_support(mProbeOnly);
  if (!mProbeOnly && mRouter != nullptr) {
    *response.mutable_connection_configuration() = mRouter->getConnectionConfiguration();
  }
  // The identity fields are written a second time inside headunit_info.
  common::HeadUnitInfo* info = response.mutable_headunit_info();
  info->set_make(mMake);
  info->set_model(mModel);
  info->set_year(mYear);
  info->set_vehicle_id(mVehicleId);
  info->set_head_unit_make(mHeadUnitMake);
  info->set_head_unit_model(mHeadUnitModel);
  info->set_head_unit_software_build(mHeadUnitSoftwareBuild);
  info->set_head_unit_software_version(mHeadUnitSoftwareVersion);
  response.set_vehicle_type(static_cast<ovra::VehicleType>(mVehicleType));
  sendProto(ovra::MESSAGE_SERVICE_DISCOVERY_RESPONSE, response);
}

// The endpoint describes itself into a throwaway response and only its first service entry is
// sent; an endpoint that adds no service sends nothing. Swap moves the entry instead of copying
// it.
void Controller::sendServiceDiscoveryUpdate(ProtocolEndpointBase* endpoint) {
  if (endpoint == nullptr) return;
  ovra::ServiceDiscoveryResponse scratch;
  endpoint->addDiscoveryInfo(&scratch);
  if (scratch.services_size() == 0) return;
  ovra::ServiceDiscoveryUpdate update;
  update.mutable_service()->Swap(scratch.mutable_services(0));
  sendProto(ovra::MESSAGE_SERVICE_DISCOVERY_UPDATE, update);
}

void Controller::addDiscoveryInfo(ovra::ServiceDiscoveryResponse* /*response*/) {}

// ---------------------------------------------------------------------------
// Dispatch

int Controller::routeMessage(unsigned char /*channel*/, unsigned short type,
                             const std::shared_ptr<IoBuffer>& message) {
  // Read once so every check below sees the same state.
  const AuthState auth = mAuthState.load();
  // After a failed authentication nothing from the phone is acted on, and
  // nothing is answered.
  if (auth == AuthState::kFailed) return ovra::STATUS_AUTHENTICATION_FAILURE;
  // Until authentication has succeeded only the version response and the
  // handshake records are taken; once it has, the handshake is over.
  if (auth == AuthState::kPending) {
    if (type != ovra::MESSAGE_VERSION_RESPONSE && type != ovra::MESSAGE_ENCAPSULATED_SSL) {
      return ovra::STATUS_UNEXPECTED_MESSAGE;
    }
  } else if (type == ovra::MESSAGE_ENCAPSULATED_SSL) {
    return ovra::STATUS_UNEXPECTED_MESSAGE;
  }
  // Types outside this range are refused before the switch, so the default case only sees in-range
  // types that the head unit does not accept.
  if (type < ovra::MESSAGE_VERSION_RESPONSE || type > ovra::MESSAGE_BATTERY_STATUS_NOTIFICATION) {
    return ovra::STATUS_UNEXPECTED_MESSAGE;
  }

  // Same two-byte offset as parseBody; the version and handshake handlers take this raw body, the
  // other cases parse it as protobuf.
  unsigned char* body = message->begin() + 2;
  const size_t bodyLength = message->size() - 2;

  switch (type) {
    case ovra::MESSAGE_VERSION_RESPONSE: {
      const int result = handleVersionResponse(body, bodyLength);
      // The returned value is the version result; what startAuthentication returns is not passed
      // back.
      if (result == ovra::STATUS_SUCCESS && mVersionOk) startAuthentication();
      return result;
    }
    case ovra::MESSAGE_ENCAPSULATED_SSL:
      return handleHandshakeData(body, bodyLength);
    case ovra::MESSAGE_SERVICE_DISCOVERY_REQUEST: {
      ovra::ServiceDiscoveryRequest request;
      // A body that fails to parse is logged by parseBody and answered as unexpected, as in every
      // protobuf case below.
      if (!parseBody(message, &request)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      return handleServiceDiscoveryRequest(request);
    }
    case ovra::MESSAGE_PING_REQUEST: {
      ovra::PingRequest request;
      if (!parseBody(message, &request)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      handlePingRequest(request);
      return ovra::STATUS_SUCCESS;
    }
    case ovra::MESSAGE_PING_RESPONSE: {
      ovra::PingResponse response;
      if (!parseBody(message, &response)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      handlePingResponse(response);
      return ovra::STATUS_SUCCESS;
    }
    case ovra::MESSAGE_NAV_FOCUS_REQUEST: {
      ovra::NavFocusRequestNotification request;
      if (!parseBody(message, &request)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      // With no callbacks set, a notification is parsed and dropped but still returns success.
      if (auto cb = callbacks()) cb->navigationFocusCallback(request.focus_type());
      return ovra::STATUS_SUCCESS;
    }
    case ovra::MESSAGE_BYEBYE_REQUEST: {
      ovra::ByeByeRequest request;
      if (!parseBody(message, &request)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      if (auto cb = callbacks()) cb->byeByeRequestCallback(request.reason());
      return ovra::STATUS_SUCCESS;
    }
    case ovra::MESSAGE_BYEBYE_RESPONSE: {
      ovra::ByeByeResponse response;
      if (!parseBody(message, &response)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      if (auto cb = callbacks()) cb->byeByeResponseCallback();
      return ovra::STATUS_SUCCESS;
    }
    case ovra::MESSAGE_VOICE_SESSION_NOTIFICATION: {
      ovra::VoiceSessionNotification notification;
      if (!parseBody(message, &notification)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      if (auto cb = callbacks()) cb->voiceSessionNotificationCallback(notification.status());
      return ovra::STATUS_SUCCESS;
    }
    case ovra::MESSAGE_AUDIO_FOCUS_REQUEST: {
      ovra::AudioFocusRequestNotification request;
      if (!parseBody(message, &request)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      if (auto cb = callbacks()) cb->audioFocusRequestCallback(request.request());
      return ovra::STATUS_SUCCESS;
    }
    case ovra::MESSAGE_CAR_CONNECTED_DEVICES_REQUEST: {
      ovra::CarConnectedDevicesRequest request;
      if (!parseBody(message, &request)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      if (auto cb = callbacks()) cb->carConnectedDevicesRequestCallback();
      return ovra::STATUS_SUCCESS;
    }
    case ovra::MESSAGE_USER_SWITCH_REQUEST: {
      ovra::UserSwitchRequest request;
      if (!parseBody(message, &request)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      handleUserSwitchRequest(request);
      return ovra::STATUS_SUCCESS;
    }
    case ovra::MESSAGE_BATTERY_STATUS_NOTIFICATION: {
      ovra::BatteryStatusNotification notification;
      if (!parseBody(message, &notification)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      if (auto cb = callbacks()) {
        cb->batteryStatusNotificationCallback(static_cast<int>(notification.battery_level()),
                                              static_cast<int>(notification.time_remaining_s()),
                                              notification.critical_battery());
      }
      return ovra::STATUS_SUCCESS;
    }
    default:
      // The types that only the head unit sends, and those no one sends.
      return ovra::STATUS_UNEXPECTED_MESSAGE;
  }
}

// ---------------------------------------------------------------------------
// Pings

void Controller::unrecoverableError(ovra::MessageStatus status) {
  if (auto cb = callbacks()) cb->unrecoverableErrorCallback(status);
}

// Called by the ping service from its own timer thread, or from the caller's thread when it beats
// manually for testing.
void Controller::sendPingRequest(long long timestamp, bool bugReport) {
  ovra::PingRequest request;
  request.set_timestamp(timestamp);
  request.set_bug_report(bugReport);
  sendProto(ovra::MESSAGE_PING_REQUEST, request);
}

void Controller::highLatencyCallback(std::vector<int> latencies) {
  if (auto cb = callbacks()) cb->highLatencyCallback(std::move(latencies));
}

void Controller::latencyBackToNormalCallback(std::vector<int> latencies) {
  if (auto cb = callbacks()) cb->latencyBackToNormalCallback(std::move(latencies));
}

void Controller::handlePingRequest(const ovra::PingRequest& request) {
  // The bug-report request reaches the application only when the flag is present and true; the
  // reply always echoes the timestamp and, when given, the data.
  if (request.has_bug_report() && request.bug_report()) {
    if (auto cb = callbacks()) cb->bugreportRequestCallback(request.timestamp());
  }
  ovra::PingResponse response;
  response.set_timestamp(request.timestamp());
  if (request.has_data()) response.set_data(request.data());
  sendProto(ovra::MESSAGE_PING_RESPONSE, response);
}

void Controller::handlePingResponse(const ovra::PingResponse& response) {
  // Only the echoed timestamp goes to the ping service.
  mPingService.pingResponseCallback(response.timestamp());
}

// ---------------------------------------------------------------------------
// Notifications

void Controller::handleUserSwitchRequest(const ovra::UserSwitchRequest& request) {
  // An absent selected_device yields protobuf defaults, an empty name and id 0.
  ConnectedDeviceStruct device;
  device.deviceName = request.selected_device().device_name();
  device.deviceId = request.selected_device().device_id();
  if (auto cb = callbacks()) cb->userSwitchRequestCallback(device);
}

void Controller::setNavigationFocus(ovra::NavFocusType focus) {
  ovra::NavFocusNotification notification;
  notification.set_focus_type(focus);
  sendProto(ovra::MESSAGE_NAV_FOCUS_NOTIFICATION, notification);
}

void Controller::setAudioFocus(ovra::AudioFocusStateType state, bool unsolicited) {
  ovra::AudioFocusNotification notification;
  notification.set_focus_state(state);
  notification.set_unsolicited(unsolicited);
  sendProto(ovra::MESSAGE_AUDIO_FOCUS_NOTIFICATION, notification);
}

void Controller::sendByeByeRequest(ovra::ByeByeReason reason) {
  ovra::ByeByeRequest request;
  request.set_reason(reason);
  sendProto(ovra::MESSAGE_BYEBYE_REQUEST, request);
}

void Controller::sendByeByeResponse() {
  sendProto(ovra::MESSAGE_BYEBYE_RESPONSE, ovra::ByeByeResponse());
}

void Controller::sendCarConnectedDevices(const std::vector<ConnectedDeviceStruct>& devices,
                                         bool unsolicited, bool finalList) {
  ovra::CarConnectedDevices message;
  // One entry per struct in vector order; an empty vector still sends a message carrying the two
  // flags.
  for (const ConnectedDeviceStruct& device : devices) {
    ovra::ConnectedDevice* entry = message.add_connected_devices();
    entry->set_device_name(device.deviceName);
    entry->set_device_id(device.deviceId);
  }
  message.set_unsolicited(unsolicited);
  message.set_final_list(finalList);
  sendProto(ovra::MESSAGE_CAR_CONNECTED_DEVICES_RESPONSE, message);
}

void Controller::sendUserSwitchResponse(ovra::UserSwitchStatus status,
                                        ConnectedDeviceStruct device) {
  ovra::UserSwitchResponse response;
  response.set_status(status);
  response.mutable_selected_device()->set_device_name(device.deviceName);
  response.mutable_selected_device()->set_device_id(device.deviceId);
  sendProto(ovra::MESSAGE_USER_SWITCH_RESPONSE, response);
}

void Controller::setCallAvailability(bool available) {
  ovra::CallAvailabilityStatus status;
  status.set_call_available(available);
  sendProto(ovra::MESSAGE_CALL_AVAILABILITY_STATUS, status);
}
