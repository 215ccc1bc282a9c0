// The endpoint of the control channel (service 0 on channel 0). It carries a
// link from its first message to the point where the phone knows the head
// unit's services: version exchange, the TLS handshake and its result,
// service discovery, and then the pings. It passes the phone's focus,
// bye-bye and other notifications to the application and offers the
// matching sends. It holds the car and head-unit identity that the
// application writes before the link starts.
//
// Until authentication has succeeded it takes only the version response and
// the handshake records; after a failed authentication it takes nothing more.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ConnectedDeviceStruct.h"
#include "IControllerCallbacks.h"
#include "IPingControllerCallbacks.h"
#include "IoBuffer.h"
#include "PingService.h"
#include "ProtocolEndpointBase.h"
#include "SslWrapper.h"
#include "protos.pb.h"

class ChannelManager;
class MessageRouter;

class Controller : public ProtocolEndpointBase, public OvraService::IPingControllerCallbacks {
 public:
  // Where the link stands with authentication.
  enum class AuthState {
    kPending,    // no handshake has ended yet
    kSucceeded,  // AUTH_COMPLETE 0 sent, encryption on
    kFailed,     // AUTH_COMPLETE with a failure sent; nothing more is taken
  };

  // The version this head unit asks for.
  static constexpr unsigned short kProtocolMajorVersion = ovra::PROTOCOL_MAJOR_VERSION;
  static constexpr unsigned short kProtocolMinorVersion = ovra::PROTOCOL_MINOR_VERSION;

  // `channelManager` receives the TLS wrapper when authentication succeeds.
  Controller(MessageRouter* router, ChannelManager* channelManager);
  ~Controller() override;

  // ---- Identity, written by the application before the link starts ----
  std::string mMake;
  std::string mModel;
  std::string mYear;
  std::string mVehicleId;
  std::string mHeadUnitMake;
  std::string mHeadUnitModel;
  std::string mHeadUnitSoftwareBuild;
  std::string mHeadUnitSoftwareVersion;
  int mDriverPosition = ovra::DRIVER_POSITION_UNKNOWN;
  int mVehicleType = ovra::VEHICLE_TYPE_INVALID;
  int mSessionConfiguration = 0;
  std::string mDisplayName;
  // The discovery response announces a probe and carries no services.
  bool mProbeOnly = false;

  void setCallbacks(const std::shared_ptr<IControllerCallbacks>& callbacks);
  // Loads the head unit's PEM credentials into the TLS client.
  // The organisation name that the phone's certificate must carry.
  void setExpectedPeerName(const std::string& name) { mSslWrapper.setExpectedPeerName(name); }
  bool setClientCreds(const std::string& rootCertificate, const std::string& clientCertificate,
                      const std::string& privateKey);
  // Test seam, for the fuzz target of the incoming byte path only: instead of
  // setClientCreds, the credentials that `source` has loaded, shared (see
  // SslWrapper::initSharedForTesting).
  bool shareClientCredsForTesting(const SslWrapper& source) {
    return mSslWrapper.initSharedForTesting(source);
  }
  // Test seam, for the fuzz target of the incoming byte path only: instead
  // of start, the link stands as after a successful version exchange and
  // handshake, on `established`: a TLS client whose handshake is complete,
  // kept by the caller for as long as the stack runs (this controller's own
  // is not used).
  void adoptEstablishedTlsForTesting(SslWrapper* established);
  // Test seam, for the fuzz target of the incoming byte path only: the ping
  // service, to have it beat on the caller's thread instead of a timer
  // thread of its own (PingService::beatManuallyForTesting).
  OvraService::PingService& pingServiceForTesting() { return mPingService; }

  // ---- Link set-up ----
  void start();
  void sendVersionRequest();
  int handleVersionResponse(void* bytes, size_t length);
  void handleVersionResponseOptions(const ovra::VersionResponseOptions& options);
  int startAuthentication();
  void sendAuthResponse(int status);
  int handleServiceDiscoveryRequest(const ovra::ServiceDiscoveryRequest& request);
  void sendServiceDiscoveryResponse();
  void sendServiceDiscoveryUpdate(ProtocolEndpointBase* endpoint);

  bool isVersionOk() const { return mVersionOk.load(); }
  AuthState authState() const { return mAuthState.load(); }

  // ---- ProtocolEndpointBase ----
  int routeMessage(unsigned char channel, unsigned short type,
                   const std::shared_ptr<IoBuffer>& message) override;
  // The control channel is not announced as a service.
  void addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) override;

  // ---- OvraService::IPingControllerCallbacks ----
  void unrecoverableError(ovra::MessageStatus status) override;
  void sendPingRequest(long long timestamp, bool bugReport) override;
  void highLatencyCallback(std::vector<int> latencies) override;
  void latencyBackToNormalCallback(std::vector<int> latencies) override;

  // ---- The phone's pings and notifications ----
  void handlePingRequest(const ovra::PingRequest& request);
  void handlePingResponse(const ovra::PingResponse& response);
  void handleUserSwitchRequest(const ovra::UserSwitchRequest& request);

  // ---- Sends to the phone (any thread; dropped while channel 0 is closed) ----
  void setNavigationFocus(ovra::NavFocusType focus);
  void setAudioFocus(ovra::AudioFocusStateType state, bool unsolicited);
  void sendByeByeRequest(ovra::ByeByeReason reason);
  void sendByeByeResponse();
  void sendCarConnectedDevices(const std::vector<ConnectedDeviceStruct>& devices,
                               bool unsolicited, bool finalList);
  void sendUserSwitchResponse(ovra::UserSwitchStatus status, ConnectedDeviceStruct device);
  void setCallAvailability(bool available);

  // Stops the ping service (joining its thread) and releases all TLS state.
  // Called once the transport threads have ended.
  void shutdown();

 private:
  int handleHandshakeData(const void* bytes, size_t length);
  void failAuthentication(int status);
  // Hands a handshake step's output to the phone; false when there was none.
  bool sendHandshakeOutput(IoBuffer* out);
  std::shared_ptr<IControllerCallbacks> callbacks() const;

  std::atomic<bool> mVersionOk{false};
  std::atomic<AuthState> mAuthState{AuthState::kPending};
  std::shared_ptr<IControllerCallbacks> mCallbacks;
  ChannelManager* const mChannelManager;
  OvraService::PingService mPingService;
  SslWrapper mSslWrapper;
};
