// The built program, run with real descriptors as its standard streams.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "child_process.h"
#include "transcript.h"

namespace {

/// The Windows build under Wine when MATRIX_REPORT_WINDOWS_PROGRAM names it (and
/// MATRIX_REPORT_WINE names Wine), else the program of this build.
const char* const kWindowsProgram = std::getenv("MATRIX_REPORT_WINDOWS_PROGRAM");
const char* const kWine = std::getenv("MATRIX_REPORT_WINE");
const bool kOnWindows = kWindowsProgram != nullptr && kWine != nullptr;

/// Starts the program under test with `input` and `output` as its standard streams.
std::unique_ptr<Child> Start(int input, int output, std::vector<std::string> arguments = {}) {
  if (!kOnWindows) {
    return std::make_unique<Child>(MATRIX_REPORT_PROGRAM, input, output, arguments);
  }
  arguments.insert(arguments.begin(), kWindowsProgram);
  return std::make_unique<Child>(kWine, input, output, arguments);
}

/// Skips the test under Wine, which does not show this behaviour as Windows has it.
#define SKIP_UNDER_WINE(reason)                \
  if (kOnWindows) {                            \
    GTEST_SKIP() << "not under Wine: " reason; \
  }

/// Runs the program to its end with `input` as standard input and a pipe as standard output.
Outcome RunToEnd(int input, const std::vector<std::string>& arguments = {}) {
  PipeEnds output = MakePipe();
  const auto child = Start(input, output.write.Get(), arguments);
  output.write.Reset();
  return Finish(*child, output.read);
}

TEST(Transcript, ReachesAPipeWholeWithCrLfLineEnds) {
  const Descriptor input = OpenPath("/dev/null", O_RDONLY);
  const Outcome outcome = RunToEnd(input.Get());
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(IsTranscript(outcome.output)) << outcome.output;
  EXPECT_EQ(outcome.errors, "");
}

TEST(Transcript, ReachesAFileWhole) {
  const Descriptor input = TemporaryFile("");
  const Descriptor output = TemporaryFile("");
  const auto child = Start(input.Get(), output.Get());
  EXPECT_EQ(child->WaitFor(kRunLimit), 0);
  ::lseek(output.Get(), 0, SEEK_SET);
  EXPECT_TRUE(IsTranscript(ReadToEnd(output.Get())));
  EXPECT_EQ(child->Errors(), "");
}

TEST(Transcript, IgnoresArguments) {
  const Descriptor input = OpenPath("/dev/null", O_RDONLY);
  const Outcome outcome = RunToEnd(input.Get(), {"--help", "-v", "45"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(IsTranscript(outcome.output));
  EXPECT_EQ(outcome.errors, "");
}

TEST(Transcript, StandsOnATerminalWhileTheProgramWaits) {
  SKIP_UNDER_WINE("a pseudo-terminal there is Wine's own console, not a Windows one");
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  const Descriptor controller(terminal);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const Descriptor screen = OpenPath(::ptsname(terminal), O_RDWR | O_NOCTTY);
  termios mode{};
  ASSERT_EQ(::tcgetattr(screen.Get(), &mode), 0);
  ::cfmakeraw(&mode);
  ASSERT_EQ(::tcsetattr(screen.Get(), TCSANOW, &mode), 0);

  PipeEnds input = MakePipe();
  const auto child = Start(input.read.Get(), screen.Get());
  const std::string shown = ReadUntil(terminal, kPromptLine, kRunLimit);
  EXPECT_EQ(child->WaitFor(kSettleTime), std::nullopt) << "the program did not wait for Enter";
  EXPECT_TRUE(IsTranscript(shown)) << shown;

  WriteAll(input.write.Get(), "\n");
  EXPECT_EQ(child->WaitFor(kRunLimit), 0);
  EXPECT_EQ(child->Errors(), "");
}

TEST(Transcript, ReachesAPipeOnlyWhenTheProgramEnds) {
  PipeEnds input = MakePipe();
  PipeEnds output = MakePipe();
  const auto child = Start(input.read.Get(), output.write.Get());
  output.write.Reset();
  ASSERT_EQ(child->WaitFor(kSettleTime), std::nullopt);
  ASSERT_EQ(::fcntl(output.read.Get(), F_SETFL, O_NONBLOCK), 0);
  char byte;
  EXPECT_EQ(::read(output.read.Get(), &byte, 1), -1) << "output arrived before the end";

  input.write.Reset();
  ASSERT_EQ(::fcntl(output.read.Get(), F_SETFL, 0), 0);
  const Outcome outcome = Finish(*child, output.read);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(IsTranscript(outcome.output));
}

// How the wait for Enter ends, and what it leaves of the input for whoever reads on.
struct InputCase {
  const char* name;
  const char* input;
  std::size_t size;
  const char* left;
};

void PrintTo(const InputCase& c, std::ostream* os) {
  *os << c.name;
}

template <std::size_t N>
constexpr InputCase Case(const char* name, const char (&input)[N], const char* left) {
  return {name, input, N - 1, left};
}

class WaitForEnter : public testing::TestWithParam<InputCase> {};

TEST_P(WaitForEnter, EndsAtTheLineEndAndLeavesTheRestFromAFile) {
  const InputCase& c = GetParam();
  const Descriptor input = TemporaryFile({c.input, c.size});
  const Outcome outcome = RunToEnd(input.Get());
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(IsTranscript(outcome.output));
  EXPECT_EQ(ReadToEnd(input.Get()), c.left);
}

TEST_P(WaitForEnter, EndsAtTheLineEndAndLeavesTheRestInAPipe) {
  const InputCase& c = GetParam();
  PipeEnds input = MakePipe();
  WriteAll(input.write.Get(), {c.input, c.size});
  input.write.Reset();
  const Outcome outcome = RunToEnd(input.read.Get());
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(IsTranscript(outcome.output));
  EXPECT_EQ(ReadToEnd(input.read.Get()), c.left);
}

INSTANTIATE_TEST_SUITE_P(Inputs, WaitForEnter,
                         testing::Values(Case("Empty", "", ""), Case("OneLine", "some words\n", ""),
                                         Case("LineAndMore", "typed\nnext line\n", "next line\n"),
                                         Case("CrLf", "typed\r\nmore", "more"),
                                         Case("NoLineFeedBeforeTheEnd", "typed \r but no line feed",
                                              ""),
                                         Case("ByteTwentySix",
                                              "ab\x1A"
                                              "after\n",
                                              "after\n"),
                                         Case("ZeroBytesAreJustBytes", "a\0b\nc", "c")),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST(WaitForEnter, LeavesTheRestOfALongLineFileInPlace) {
  std::string input(200'000, 'x');
  input += "\nrest";
  const Descriptor file = TemporaryFile(input);
  const Outcome outcome = RunToEnd(file.Get());
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(ReadToEnd(file.Get()), "rest");
}

TEST(WaitForEnter, GoesOnAfterALoneCarriageReturn) {
  PipeEnds input = MakePipe();
  const Descriptor output = OpenPath("/dev/null", O_WRONLY);
  const auto child = Start(input.read.Get(), output.Get());
  WriteAll(input.write.Get(), "\r");
  EXPECT_EQ(child->WaitFor(kSettleTime), std::nullopt);
  WriteAll(input.write.Get(), "\n");
  EXPECT_EQ(child->WaitFor(kRunLimit), 0);
}

TEST(WaitForEnter, WaitsOnANonBlockingInput) {
  SKIP_UNDER_WINE("Windows standard handles have no non-blocking mode");
  PipeEnds input = MakePipe();
  ASSERT_EQ(::fcntl(input.read.Get(), F_SETFL, O_NONBLOCK), 0);
  PipeEnds output = MakePipe();
  const auto child = Start(input.read.Get(), output.write.Get());
  output.write.Reset();
  EXPECT_EQ(child->WaitFor(kSettleTime), std::nullopt);
  WriteAll(input.write.Get(), "\n");
  const Outcome outcome = Finish(*child, output.read);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(IsTranscript(outcome.output));
  EXPECT_EQ(outcome.errors, "");
}

TEST(Output, WaitsOnAFullNonBlockingPipe) {
  SKIP_UNDER_WINE("Windows standard handles have no non-blocking mode");
  PipeEnds output = MakePipe();
  ASSERT_EQ(::fcntl(output.write.Get(), F_SETFL, O_NONBLOCK), 0);
  const std::string filler(4096, '.');
  std::size_t filled = 0;
  for (ssize_t count; (count = ::write(output.write.Get(), filler.data(), filler.size())) > 0;) {
    filled += static_cast<std::size_t>(count);
  }
  ASSERT_EQ(errno, EAGAIN);

  const Descriptor input = OpenPath("/dev/null", O_RDONLY);
  const auto child = Start(input.Get(), output.write.Get());
  output.write.Reset();
  EXPECT_EQ(child->WaitFor(kSettleTime), std::nullopt) << "the program did not wait to write";
  const std::string drained = ReadUntil(output.read.Get(), kPromptLine, kRunLimit);
  const Outcome outcome = Finish(*child, output.read);
  EXPECT_EQ(outcome.exitCode, 0);
  const std::string bytes = drained + outcome.output;
  ASSERT_GE(bytes.size(), filled);
  EXPECT_TRUE(IsTranscript(bytes.substr(filled)));
  EXPECT_EQ(outcome.errors, "");
}

// Standard streams the program cannot use. The input pipe stays open throughout: a program that
// waited for Enter after its failure would not end.
struct FailureCase {
  const char* name;
  const char* inputPath;  // nullptr: a pipe that stays open; "": closed
  int inputFlags;
  const char* outputPath;  // nullptr: a pipe; "": closed
  int outputFlags;
  int exitCode;
  bool transcriptFirst;  // the whole transcript stands before the report
  unsigned statement;
  int windowsExitCode;      // Windows's error number for the same failure
  const char* wineDiffers;  // why Wine cannot show it, or nullptr
};

constexpr const char* kClosedIsAHandle = "it gives a closed descriptor to the program as a handle";
constexpr const char* kOneWayIsInvalid =
    "it reports a descriptor open the other way as an invalid handle (6), where Windows gives 5";

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class StreamFailure : public testing::TestWithParam<FailureCase> {};

Descriptor OpenStream(const char* path, int flags, PipeEnds& pipe, bool pipeIsInput) {
  if (path == nullptr) {
    pipe = MakePipe();
    return Descriptor(::dup(pipeIsInput ? pipe.read.Get() : pipe.write.Get()));
  }
  return *path == '\0' ? Descriptor() : OpenPath(path, flags);
}

TEST_P(StreamFailure, StopsWithTheReportAndTheErrorNumber) {
  const FailureCase& c = GetParam();
  if (kOnWindows && c.wineDiffers != nullptr) {
    GTEST_SKIP() << "not under Wine: " << c.wineDiffers;
  }
  const int exitCode = kOnWindows ? c.windowsExitCode : c.exitCode;
  PipeEnds inputPipe, outputPipe;
  const Descriptor input = OpenStream(c.inputPath, c.inputFlags, inputPipe, true);
  Descriptor output = OpenStream(c.outputPath, c.outputFlags, outputPipe, false);
  const auto child =
      Start(input.Get() >= 0 ? input.Get() : kClosed, output.Get() >= 0 ? output.Get() : kClosed);
  output.Reset();
  outputPipe.write.Reset();
  const std::optional<int> ended = child->WaitFor(kRunLimit);
  child->Kill();
  EXPECT_EQ(ended, exitCode);
  EXPECT_EQ(child->Errors(), "");
  if (c.outputPath == nullptr) {
    const std::string bytes = ReadToEnd(outputPipe.read.Get());
    const std::string report = Report(exitCode, c.statement);
    ASSERT_GE(bytes.size(), report.size()) << bytes;
    EXPECT_EQ(bytes.substr(bytes.size() - report.size()), report);
    const std::string before = bytes.substr(0, bytes.size() - report.size());
    EXPECT_TRUE(c.transcriptFirst ? IsTranscript(before) : before.empty()) << before;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamFailure,
    testing::Values(
        FailureCase{"ClosedInput", "", 0, nullptr, 0, 104, true, 0x0D, 104, kClosedIsAHandle},
        FailureCase{"WriteOnlyInput", "/dev/null", O_WRONLY, nullptr, 0, 104, true, 0x0D, 5,
                    kOneWayIsInvalid},
        FailureCase{"DirectoryAsInput", "/", O_RDONLY, nullptr, 0, 21, true, 0x0D, 0,
                    "Windows has no directory as a standard handle"},
        FailureCase{"ClosedOutput", nullptr, 0, "", 0, 105, false, 0x02, 105, kClosedIsAHandle},
        FailureCase{"ReadOnlyOutput", nullptr, 0, "/dev/null", O_RDONLY, 105, false, 0x02, 5,
                    kOneWayIsInvalid},
        FailureCase{"FullDevice", nullptr, 0, "/dev/full", O_WRONLY, 28, false, 0x02, 112,
                    nullptr}),
    [](const auto& testInfo) { return testInfo.param.name; });

TEST(Output, AReaderThatHasGoneIsAFailedFinalWriteOut) {
  SKIP_UNDER_WINE("it reports a pipe whose reader has gone as 233, where Windows gives 232");
  const Descriptor input = OpenPath("/dev/null", O_RDONLY);
  PipeEnds output = MakePipe();
  output.read.Reset();
  const auto child = Start(input.Get(), output.write.Get());
  EXPECT_EQ(child->WaitFor(kRunLimit), 32) << "not the error number of a broken pipe";
  EXPECT_EQ(child->Errors(), "");
}

}  // namespace
