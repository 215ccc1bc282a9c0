// Makes a transport's IConnectionConfigurationCallbacks a connection
// configuration listener: it hands the transport the wireless TCP settings
// and reports the transport's own.
#pragma once

#include <memory>

#include "IConnectionConfigurationCallbacks.h"
#include "IConnectionConfigurationListener.h"

class ConnectionConfigurationCallbacksAdapter : public IConnectionConfigurationListener {
 public:
  explicit ConnectionConfigurationCallbacksAdapter(
      std::shared_ptr<IConnectionConfigurationCallbacks> callbacks);

  void applyConnectionConfiguration(const ovra::ConnectionConfiguration& configuration) override;
  ovra::ConnectionConfiguration getConnectionConfiguration() override;

 private:
  std::shared_ptr<IConnectionConfigurationCallbacks> mCallbacks;
};
