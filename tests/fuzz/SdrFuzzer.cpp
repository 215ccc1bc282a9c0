// Fuzz target for the service-description reader: the input is the file of
// one serialised service-discovery description, read as the program reads
// it (sdr_parser::Parse with the path of a file holding the bytes); then
// every getter of the configuration it built runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Configuration.h"
#include "ConfigurationReads.h"
#include "FuzzFile.h"
#include "sdr_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzfile::ScratchFile file("olvane-sdr-fuzz", ".bin");
  if (!file.write(data, size)) abort();
  Configuration configuration;
  if (!sdr_parser::Parse(file.path(), &configuration)) return 0;
  fuzzreads::readEverything(configuration, fuzzreads::kKnownKeys);
  return 0;
}
