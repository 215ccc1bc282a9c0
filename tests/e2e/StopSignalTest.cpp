// Ctrl-C (SIGINT) and SIGTERM end the real program while it loads
// its configuration from a pipe that never ends: the reading stops, nothing
// connects, and the program ends normally.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OlvaneProcess.h"
#include "TestTime.h"

namespace {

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

// A stop request that comes at any moment of the reading ends the program:
// while the file is opened, between reads, or while the read waits. A
// request that lands between a check of the stop flag and the blocking call
// after it would leave the program waiting for the rest of the file; such a
// window is a few instructions wide, so the moments are spread around a
// line that sets the reading going, over many runs. The sound start-up has
// ended first: an end while it probes is another matter.
struct MomentsCase {
  const char* name;
  // "fifo" is replaced by the path of a FIFO that no one opens for writing.
  std::vector<std::string> args;
  int signal;
};

class StopAtAnyMomentTest : public ::testing::TestWithParam<MomentsCase> {};

TEST_P(StopAtAnyMomentTest, EveryRunEnds) {
  const MomentsCase& c = GetParam();
  constexpr int kAtOnce = 8;
  // The sanitizer builds, whose runs take ten times as long, check the
  // ending of fewer of them: 16 runs there, 104 in the normal build.
  const int runs = testsupport::timeScale() > 1 ? 2 * kAtOnce : 13 * kAtOnce;
  // The moments: 0 to 2 ms after the line, in steps of 20 microseconds.
  constexpr int kStepMicros = 20;

  for (int first = 0; first < runs; first += kAtOnce) {
    std::vector<std::unique_ptr<OlvaneProcess>> batch;
    for (int run = first; run < first + kAtOnce; ++run) {
      batch.push_back(std::make_unique<OlvaneProcess>());
      OlvaneProcess& olvane = *batch.back();
      std::vector<std::string> args = c.args;
      for (std::string& arg : args) {
        if (arg == "fifo") {
          arg = olvane.home() + "/fifo";
          mkfifo(arg.c_str(), 0600);
        }
      }
      ASSERT_TRUE(olvane.start(args));
    }
    for (auto& olvane : batch) {
      // The sound start-up begins before the reading does.
      ASSERT_TRUE(olvane->waitUntilReadingPipe()) << olvane->err();
      ASSERT_TRUE(olvane->waitUntilSoundStarted());
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      batch[i]->writeStdin("[general]\n");
      // The signal chooses a moment; nothing waits here for a result.
      std::this_thread::sleep_for(std::chrono::microseconds(kStepMicros * (first + i) % 2000));
      batch[i]->sendSignal(c.signal);
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      const auto status = batch[i]->waitExit();
      ASSERT_TRUE(status.has_value())
          << "run " << first + i << " did not end; stderr:\n" << batch[i]->err();
      EXPECT_EQ(*status, 0) << "run " << first + i << "; stderr:\n" << batch[i]->err();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopAtAnyMomentTest,
    ::testing::Values(MomentsCase{"ServiceDescriptionPipe", {"--sdr", "/dev/stdin"}, SIGTERM},
                      MomentsCase{"IniPipe", {"-c", "/dev/stdin"}, SIGINT},
                      MomentsCase{"IniFifoWithoutWriter", {"-c", "fifo"}, SIGTERM}),
    [](const ::testing::TestParamInfo<MomentsCase>& info) { return info.param.name; });

}  // namespace
