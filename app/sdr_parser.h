// Reader of a service-discovery description: a file holding one serialised
// ovra::ServiceDiscoveryResponse, turned into the settings an INI file would
// give. It stands in for the INI reader.
#pragma once

#include <string>
#include <vector>

#include "protos.pb.h"

class Configuration;

namespace sdr_parser {

// True when the configuration was built; false (with an error line) for an
// empty path, a missing, empty or unparsable file, or inconsistent display ids.
bool Parse(const std::string& path, Configuration* configuration);

// Turns one service entry into settings; video sinks and input sources are
// collected for the display pass.
void ParseService(const ovra::Service* service, Configuration* configuration,
                  std::vector<ovra::MediaSinkService>* video_sinks,
                  std::vector<ovra::InputSourceService>* input_sources);

}  // namespace sdr_parser
