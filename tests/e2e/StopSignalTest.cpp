// Ctrl-C (SIGINT) and SIGTERM end the real program promptly while it loads
// its configuration from a pipe that never ends: the reading stops, nothing
// connects, and the program ends normally.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "OlvaneProcess.h"

namespace {

using olvanetest::Millis;
using olvanetest::OlvaneProcess;

struct StopCase {
  const char* name;
  std::vector<std::string> args;
  int signal;
};

class StopWhileLoadingTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopWhileLoadingTest, EndsPromptly) {
  const StopCase& c = GetParam();
  OlvaneProcess olvane;
  ASSERT_TRUE(olvane.start(c.args));
  // Part of a configuration, and then nothing: the program waits for more.
  ASSERT_TRUE(olvane.writeStdin("[general]\ntouch=true\n"));
  ASSERT_TRUE(olvane.waitUntilReadingPipe()) << olvane.err();

  // The pipe never ends: a program that went on reading would never end.
  olvane.sendSignal(c.signal);
  const auto status = olvane.waitExit();
  ASSERT_TRUE(status.has_value()) << "olvane did not end; stderr:\n" << olvane.err();
  EXPECT_EQ(*status, 0) << olvane.err();
  const std::string err = olvane.err();
  EXPECT_NE(err.find("[I]: Stopped before the connection was started.\n"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("Connecting over LOPA"), std::string::npos) << err;
  EXPECT_EQ(err.find("Loaded configuration"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopWhileLoadingTest,
    ::testing::Values(StopCase{"IniTerm", {"-c", "/dev/stdin"}, SIGTERM},
                      StopCase{"IniInterrupt", {"-c", "/dev/stdin"}, SIGINT},
                      StopCase{"IniSecondFileInterrupt",
                               {"-c", "/dev/null", "-c", "/dev/stdin"},
                               SIGINT},
                      StopCase{"ServiceDescriptionTerm", {"--sdr", "/dev/stdin"}, SIGTERM}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

}  // namespace
