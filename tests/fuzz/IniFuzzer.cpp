// Fuzz target for the INI configuration reader and everything that reads
// the configuration afterwards: the input is one INI file, read as the
// program reads it (ini_parser::Parse with the path of a file holding the
// bytes); then every getter of Configuration and of each display's
// DisplayConfiguration runs, the generic ones on every key the input names.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Configuration.h"
#include "ConfigurationReads.h"
#include "FuzzFile.h"
#include "ini_parser.h"
#include "protos.pb.h"

namespace {

// The keys the input names: the text before '=' on each line, as written
// and trimmed, so that the generic getters see every value.
std::set<std::string> keysNamedIn(const std::string& text) {
  std::set<std::string> keys;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      std::string key = line.substr(0, equals);
      while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
      while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.erase(0, 1);
      keys.insert(key);
    }
    start = end + 1;
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzfile::ScratchFile file("olvane-ini-fuzz", ".ini");
  if (!file.write(data, size)) abort();
  Configuration configuration;
  if (!ini_parser::Parse({file.path()}, &configuration, "")) return 0;
  std::set<std::string> keys = keysNamedIn(std::string(reinterpret_cast<const char*>(data), size));
  keys.insert(fuzzreads::kKnownKeys.begin(), fuzzreads::kKnownKeys.end());
  fuzzreads::readEverything(configuration, keys);
  return 0;
}
