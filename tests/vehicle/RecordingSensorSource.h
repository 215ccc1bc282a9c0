// A sensor source whose channel is open on a router that records what it
// sends, for tests of what reaches the endpoint: every message as text
// ("Batch {...}", "Response {...}").
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "MessageRouter.h"
#include "SensorSource.h"
#include "protos.pb.h"

namespace vehicletest {

class RecordingRouter : public MessageRouter {
 public:
  int queueOutgoing(unsigned char channel, void* data, size_t length) override;
  // Everything sent since the last call, as text.
  std::vector<std::string> take();

 private:
  std::mutex mLock;  // guards mSent
  std::vector<std::string> mSent;
};

struct RecordingSensorSource {
  // Offers every sensor type; asks for none.
  RecordingSensorSource();
  // The phone asks for the type (the response is not recorded).
  void request(ovra::SensorType type, int64_t period = 0);

  RecordingRouter router;
  SensorSource source;
};

}  // namespace vehicletest
