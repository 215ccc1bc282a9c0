// A party that contributes to and takes in the connection configuration.
#pragma once

#include "protos.pb.h"

class IConnectionConfigurationListener {
 public:
  virtual ~IConnectionConfigurationListener() = default;
  virtual void applyConnectionConfiguration(const ovra::ConnectionConfiguration& configuration) = 0;
  virtual ovra::ConnectionConfiguration getConnectionConfiguration() = 0;
};
