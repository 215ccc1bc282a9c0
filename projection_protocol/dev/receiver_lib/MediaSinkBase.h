// The common part of the media sinks: the endpoints through which the phone
// streams audio or video to the head unit on one channel. It dispatches the
// media channel's messages to the operations of the concrete sink and sends
// the two messages every sink sends, Config and Ack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "IoBuffer.h"
#include "ProtocolEndpointBase.h"
#include "protos.pb.h"

class MessageRouter;

class MediaSinkBase : public ProtocolEndpointBase {
 public:
  // Bytes in front of the media bytes of a data message: the 16-bit type
  // and the 64-bit timestamp.
  static constexpr size_t kMediaDataHeaderSize = 10;

  MediaSinkBase(unsigned char serviceId, MessageRouter* router);
  ~MediaSinkBase() override;

  // The media channel's dispatch; `message` still begins with its type.
  int routeMessage(unsigned char channel, unsigned short type,
                   const std::shared_ptr<IoBuffer>& message) override;

  // The phone's Setup with its codec (an ovra::MediaCodecType value).
  virtual int handleSetup(int codecType) = 0;
  // Codec-configuration bytes; the result is ignored.
  virtual int handleCodecConfig(void* data, size_t length) = 0;
  // One media frame; its bytes start `offset` bytes into the message's
  // valid range. The result is ignored.
  virtual int handleDataAvailable(uint64_t timestamp, const std::shared_ptr<IoBuffer>& buffer,
                                  size_t offset) = 0;
  // Sends Config with `status`, max_unacked and the offered configuration
  // indices. The common body here offers the allowed list, or every
  // configuration when the list is empty.
  virtual void sendConfig(int status) = 0;
  // An accepted Start and a Stop; the results are ignored.
  virtual int playbackStart(int sessionId) = 0;
  virtual int playbackStop(int sessionId) = 0;
  // The configuration index of a Start: 0 selects it, anything else refuses
  // the Start.
  virtual int handleMediaConfiguration(int index) = 0;
  virtual bool handleVideoFocusRequest(const ovra::VideoFocusRequestNotification& request) = 0;
  virtual bool handleUpdateUiConfigReply(const ovra::UpdateUiConfigReply& reply) = 0;
  virtual int getNumberOfConfigurations() = 0;

  // The Start and Stop steps of the dispatch.
  int handleStart(const ovra::Start& start);
  int handleStop(const ovra::Stop& stop);

  // Replaces the configuration indices offered in Config (count 0: all).
  // false, leaving the list as it was, when more indices are given than
  // there are configurations or an index names no configuration.
  bool resetAllowedConfigurations(uint32_t* indices, uint32_t count);

  // Acknowledges `count` frames of a session.
  bool ackFrames(int sessionId, uint32_t count);
  // Acknowledges one frame per receive time (ns since the Unix epoch).
  bool ackFrames(int sessionId, const std::vector<uint64_t>& receiveTimestampsNs);

  // Codec of the sink (ovra::MediaCodecType); set by the application.
  int32_t mCodecType = 0;
  // Session id of the last Start; -1 before the first.
  int32_t mSessionId = -1;
  // Sent as max_unacked in every Config; set by the application.
  int32_t mMaxUnacked = 0;
  // Configuration indices offered in Config; empty offers all.
  std::vector<uint32_t> mAllowedConfigurations;
};
