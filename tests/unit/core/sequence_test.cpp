// The step sequence and the top-level failure handling, with the log as the
// record of what happened.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "setup/core/installer.h"
#include "setup/core/program.h"
#include "setup/core/switches.h"
#include "tests/support/log_tail.h"

namespace Tesserine::Setup {

using Testing::LogMessagesFrom;
using Testing::LogSize;
namespace {

// Runs the sequence with runtime and registration switched off, then checks the state it leaves
// and the log lines it appended.
TEST(Sequence, PassingRunLogsEveryAnnouncedStepInOrder) {
  Program::ResetStateForTests();
  // No app is installed here to register; the e2e tests run registration.
  Program::ReadSwitches({L"/QUIET", L"/NORUNTIME", L"/NOREGISTER", L"/DIR=C:\\SequenceTest"});
  // Taken before the run, because the log is shared with earlier runs and just the lines after
  // this point belong to the test.
  auto offset = LogSize();
  Program::RunSafely();
  ProgramState& state = Program::State();
  EXPECT_FALSE(state.Error.has_value());
  EXPECT_EQ(state.TheInstaller.Progress.load(), 100);
  EXPECT_EQ(state.TheInstaller.Status.Get(), L"Done");
  auto messages = LogMessagesFrom(offset);
  // Stops here if the log is too short, since the checks below index into it.
  ASSERT_GE(messages.size(), 5u);
  EXPECT_EQ(messages.front(), "Setup 1.0.0 starting. Target: C:\\SequenceTest");
  EXPECT_EQ(messages[1], "Closing Tesserine");
  // Gives the position of a message, or messages.size() when it is missing, which is how the
  // skipped registration step is recognised below.
  auto at = [&](const char* text) {
    return std::find(messages.begin(), messages.end(), text) - messages.begin();
  };
  EXPECT_LT(at("Closing Tesserine"), at("Copying files"));
  EXPECT_LT(at("Copying files"), at("Done"));
  EXPECT_EQ(at("Adding Tesserine to Windows"), static_cast<ptrdiff_t>(messages.size()));
  EXPECT_EQ(messages[messages.size() - 2], "Done");
  EXPECT_EQ(messages.back(), "Setup finished.");
}

TEST(Sequence, UnusableDirFailsBeforeAnythingRuns) {
  Program::ResetStateForTests();
  Program::ReadSwitches({L"/QUIET", L"/DIR=  "});
  auto offset = LogSize();
  // Main reads the switches itself, and the unusable folder turns into exit code 1.
  EXPECT_EQ(Program::Main({L"/QUIET", L"/DIR=  "}), 1);
  auto messages = LogMessagesFrom(offset);
  // A single line means the run ended before even the "starting" message.
  ASSERT_EQ(messages.size(), 1u);
  std::wstring sentence(kBadDirSentence);
  // Copying character by character into a narrow string works because the sentence is plain ASCII.
  EXPECT_EQ(messages[0], "Failed: " + std::string(sentence.begin(), sentence.end()));
  EXPECT_EQ(Program::State().Error, std::wstring(kBadDirSentence));
  EXPECT_EQ(Program::State().TheInstaller.Progress.load(), 0);
}

}  // namespace
}  // namespace Tesserine::Setup
