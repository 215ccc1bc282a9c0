// Through this interface a transport takes part in the wireless TCP
// settings. A negative getter result means the value is not reported.
#pragma once

class IConnectionConfigurationCallbacks {
 public:
  virtual ~IConnectionConfigurationCallbacks() = default;
  virtual int getSocketReceiveBufferSizeKb() = 0;
  virtual int getSocketReadTimeoutMs() = 0;
  virtual int getSocketSendBufferSizeKb() = 0;
  virtual void setSocketReadTimeoutMs(int value) = 0;
  virtual void setSocketSendBufferSizeKb(int value) = 0;
  virtual void setSocketReceiveBufferSizeKb(int value) = 0;
};
