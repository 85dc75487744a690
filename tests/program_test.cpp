// The built program, run with real descriptors as its standard streams.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "child_process.h"
#include "test_streams.h"
#include "transcript.h"

namespace {

/// The program of this build, or the one MATRIX_REPORT_PROGRAM_UNDER_TEST names (a packaged copy).
const char* const kProgram = [] {
  const char* const named = std::getenv("MATRIX_REPORT_PROGRAM_UNDER_TEST");
  return named != nullptr ? named : MATRIX_REPORT_PROGRAM;
}();

/// The Windows build under Wine when MATRIX_REPORT_WINDOWS_PROGRAM names it (and
/// MATRIX_REPORT_WINE names Wine), else kProgram.
const char* const kWindowsProgram = std::getenv("MATRIX_REPORT_WINDOWS_PROGRAM");
const char* const kWine = std::getenv("MATRIX_REPORT_WINE");
const bool kOnWindows = kWindowsProgram != nullptr && kWine != nullptr;

/// The most the program looks at in one step of the wait; a long line here spans several looks.
constexpr std::size_t kLookSize = 256 * 1024;

/// Long enough for the program to come to a wait once it has what leads it there.
constexpr std::chrono::milliseconds kSleepLimit{5'000};

/// How long a test leaves the program waiting, to see that the wait costs no processor time.
constexpr std::chrono::milliseconds kIdleTime{400};

/// Starts the program under test with `input` and `output` as its standard streams.
std::unique_ptr<Child> Start(int input, int output, ChildOptions options = {}) {
  if (!kOnWindows) {
    return std::make_unique<Child>(kProgram, input, output, options);
  }
  options.arguments.insert(options.arguments.begin(), kWindowsProgram);
  return std::make_unique<Child>(kWine, input, output, options);
}

/// Skips the test under Wine, which does not show this behaviour as Windows has it.
#define SKIP_UNDER_WINE(reason)                \
  if (kOnWindows) {                            \
    GTEST_SKIP() << "not under Wine: " reason; \
  }

/// Runs the program to its end with `input` as standard input and a pipe as standard output.
Outcome RunToEnd(int input, const ChildOptions& options = {}) {
  PipeEnds output = MakePipe();
  const auto child = Start(input, output.write.Get(), options);
  output.write.Reset();
  return Finish(*child, output.read);
}

/// A pseudo-terminal in raw mode: the controller is the keyboard and the screen's other side.
struct Terminal {
  Descriptor controller;
  Descriptor screen;
};

/// A raw terminal; with `answersAtOnce`, a read on it returns at once, with no byte when none
/// has been typed (VMIN 0, VTIME 0).
Terminal OpenTerminal(bool answersAtOnce) {
  Descriptor controller(::posix_openpt(O_RDWR | O_NOCTTY));
  if (controller.Get() < 0 || ::grantpt(controller.Get()) != 0 ||
      ::unlockpt(controller.Get()) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  ::fcntl(controller.Get(), F_SETFD, FD_CLOEXEC);
  Descriptor screen = OpenPath(::ptsname(controller.Get()), O_RDWR | O_NOCTTY);
  termios mode{};
  ::tcgetattr(screen.Get(), &mode);
  mode.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cflag = (mode.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
  if (answersAtOnce) {
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
  }
  ::tcsetattr(screen.Get(), TCSANOW, &mode);
  return {std::move(controller), std::move(screen)};
}

TEST(Transcript, ReachesAPipeWholeWithCrLfLineEnds) {
  const Descriptor input = OpenPath("/dev/null", O_RDONLY);
  const Outcome outcome = RunToEnd(input.Get());
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(IsTranscript(outcome.output)) << outcome.output;
  EXPECT_EQ(outcome.errors, "");
}

TEST(Transcript, IgnoresArguments) {
  const Descriptor input = OpenPath("/dev/null", O_RDONLY);
  const Outcome outcome = RunToEnd(input.Get(), {.arguments = {"--help", "-v", "45"}});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(IsTranscript(outcome.output));
  EXPECT_EQ(outcome.errors, "");
}

TEST(Transcript, DiffersBetweenRunsStartedBackToBack) {
  // Two runs give the same transcript about one time in thirty; six alike would mean the seed
  // did not change between them.
  std::set<std::string> transcripts;
  for (int run = 0; run < 6; ++run) {
    const Descriptor input = OpenPath("/dev/null", O_RDONLY);
    const Outcome outcome = RunToEnd(input.Get());
    ASSERT_EQ(outcome.exitCode, 0);
    transcripts.insert(outcome.output);
  }
  EXPECT_GT(transcripts.size(), 1u);
}

TEST(Transcript, StandsOnATerminalWhileTheProgramWaits) {
  SKIP_UNDER_WINE("a pseudo-terminal there is Wine's own console, not a Windows one");
  const Terminal terminal = OpenTerminal(false);
  Input input(Medium::pipe, "", true);
  const auto child = Start(input.ProgramEnd(), terminal.screen.Get());
  const std::string shown = ReadUntil(terminal.controller.Get(), kPromptLine, kRunLimit);
  EXPECT_TRUE(IsTranscript(shown)) << shown;

  input.Write("\nrest");
  EXPECT_EQ(child->WaitFor(kRunLimit), 0);
  EXPECT_EQ(input.Rest(), "rest") << "the program did not wait for Enter";
  EXPECT_EQ(child->Errors(), "");
}

// Standard output that is not a terminal receives the whole transcript in one piece, at the end:
// nothing of it while the program waits for Enter.
class HeldOutput : public testing::TestWithParam<Medium> {};

TEST_P(HeldOutput, ArrivesWholeWhenTheProgramEnds) {
  Input input(Medium::pipe, "typed", true);
  Output output(GetParam());
  const auto child = Start(input.ProgramEnd(), output.ProgramEnd());
  output.LetGo();
  ASSERT_TRUE(input.AwaitTaken()) << "the program never read its input";
  EXPECT_EQ(output.Written(), 0u) << "output arrived before the end";

  input.Write("\nrest");
  EXPECT_EQ(child->WaitFor(kRunLimit), 0);
  EXPECT_TRUE(IsTranscript(output.Read()));
  EXPECT_EQ(input.Rest(), "rest");
  EXPECT_EQ(child->Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Media, HeldOutput,
                         testing::Values(Medium::pipe, Medium::file, Medium::socket),
                         [](const auto& testInfo) { return NameOf(testInfo.param); });

// How the wait for Enter ends, and what it leaves of the input for whoever reads on.
struct InputCase {
  const char* name;
  std::string input;
  std::string left;
};

void PrintTo(const InputCase& c, std::ostream* os) {
  *os << c.name;
}

template <std::size_t N>
InputCase Case(const char* name, const char (&input)[N], const char* left) {
  return {name, std::string(input, N - 1), left};
}

/// A line of `length` bytes before its line end `end`, then `left`.
InputCase LongLine(const char* name, std::size_t length, char end, const char* left) {
  return {name, std::string(length, 'x') + end + left, left};
}

const InputCase kInputCases[] = {
    Case("Empty", "", ""),
    Case("OneLine", "some words\n", ""),
    Case("LineAndMore", "typed\nnext line\n", "next line\n"),
    Case("CrLf", "typed\r\nmore", "more"),
    Case("NoLineFeedBeforeTheEnd", "typed \r but no line feed", ""),
    Case("ByteTwentySix",
         "ab\x1A"
         "after\n",
         "after\n"),
    Case("ZeroBytesAreJustBytes", "a\0b\nc", "c"),
    Case("ByteTwentySixAfterTheLineEnd",
         "ab\ncd\x1A"
         "ef",
         "cd\x1A"
         "ef"),
    LongLine("LongLineEndingInALaterLook", 3 * kLookSize + 100, '\n', "rest"),
    LongLine("LongLineEndingOnALooksLastByte", 3 * kLookSize - 1, '\n', "rest\n"),
    LongLine("ByteTwentySixInALaterLook", kLookSize + 10, '\x1A', "after\n"),
};

class WaitForEnter : public testing::TestWithParam<std::tuple<InputCase, Medium>> {};

TEST_P(WaitForEnter, EndsAtTheLineEndAndLeavesTheRest) {
  const auto& [c, medium] = GetParam();
  Input input(medium, c.input);
  const Outcome outcome = RunToEnd(input.ProgramEnd());
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(IsTranscript(outcome.output));
  EXPECT_EQ(input.Rest(), c.left);
}

INSTANTIATE_TEST_SUITE_P(Inputs, WaitForEnter,
                         testing::Combine(testing::ValuesIn(kInputCases),
                                          testing::Values(Medium::file, Medium::pipe,
                                                          Medium::socket)),
                         [](const auto& testInfo) {
                           return std::string(std::get<0>(testInfo.param).name) + "_" +
                                  NameOf(std::get<1>(testInfo.param));
                         });

// The line end comes in a later write, while the program waits: first a lone CR, which must not
// end the line. A wait that spun instead of sleeping would show in the program's processor time.
class LaterLineEnd : public testing::TestWithParam<std::tuple<Medium, bool>> {};

TEST_P(LaterLineEnd, IsWaitedForWithoutSpinning) {
  const auto& [medium, nonBlocking] = GetParam();
  if (nonBlocking) {
    SKIP_UNDER_WINE("Windows standard handles have no non-blocking mode");
  }
  Input input(medium, "typed \r", true);
  if (nonBlocking) {
    ASSERT_EQ(::fcntl(input.ProgramEnd(), F_SETFL, O_NONBLOCK), 0);
  }
  PipeEnds output = MakePipe();
  const auto child = Start(input.ProgramEnd(), output.write.Get());
  output.write.Reset();
  ASSERT_TRUE(input.AwaitTaken()) << "the program never read its input";
  std::this_thread::sleep_for(kIdleTime);

  input.Write(" more\nrest");
  const Outcome outcome = Finish(*child, output.read);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(IsTranscript(outcome.output));
  EXPECT_EQ(input.Rest(), "rest");
  EXPECT_EQ(outcome.errors, "");
  if (!kOnWindows) {  // Wine's own start takes far more processor time than the program
    EXPECT_LT(child->ProcessorTime(), kIdleTime / 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, LaterLineEnd,
                         testing::Combine(testing::Values(Medium::pipe, Medium::socket),
                                          testing::Bool()),
                         [](const auto& testInfo) {
                           return std::string(NameOf(std::get<0>(testInfo.param))) +
                                  (std::get<1>(testInfo.param) ? "_NonBlocking" : "_Blocking");
                         });

TEST(WaitForEnter, WaitsOnARawTerminalThatAnswersAtOnceWithoutSpinning) {
  SKIP_UNDER_WINE("a pseudo-terminal there is Wine's own console, not a Windows one");
  const Terminal terminal = OpenTerminal(true);
  const auto child = Start(terminal.screen.Get(), terminal.screen.Get());
  const std::string shown = ReadUntil(terminal.controller.Get(), kPromptLine, kRunLimit);
  ASSERT_TRUE(IsTranscript(shown)) << shown;
  std::this_thread::sleep_for(kIdleTime);

  WriteAll(terminal.controller.Get(), "\n");
  EXPECT_EQ(child->WaitFor(kRunLimit), 0);
  EXPECT_EQ(BytesWaiting(terminal.screen.Get()), 0u) << "the program did not wait for Enter";
  EXPECT_LT(child->ProcessorTime(), kIdleTime / 4);
}

// A message cannot be split: each is read whole, and the one after the line end is left.
class MessageSocket : public testing::TestWithParam<int> {};

TEST_P(MessageSocket, IsReadAWholeMessageAtATime) {
  SKIP_UNDER_WINE("Windows has no message socket as a standard handle");
  PipeEnds sockets = MakeSocketPair(GetParam());
  for (const std::string_view message : {"ty", "ped\n", "next line\n"}) {
    WriteAll(sockets.write.Get(), message);
  }
  const Outcome outcome = RunToEnd(sockets.read.Get());
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(IsTranscript(outcome.output));
  ASSERT_EQ(::fcntl(sockets.read.Get(), F_SETFL, O_NONBLOCK), 0);
  char next[32];
  const ssize_t count = ::recv(sockets.read.Get(), next, sizeof next, 0);
  EXPECT_EQ(std::string(next, count > 0 ? static_cast<std::size_t>(count) : 0), "next line\n");
}

INSTANTIATE_TEST_SUITE_P(Types, MessageSocket, testing::Values(SOCK_SEQPACKET, SOCK_DGRAM),
                         [](const auto& testInfo) {
                           return testInfo.param == SOCK_DGRAM ? "Datagram" : "SequencedPacket";
                         });

TEST(Output, WaitsOnAFullNonBlockingPipe) {
  SKIP_UNDER_WINE("Windows standard handles have no non-blocking mode");
  if (!ShowsProcessStates()) {
    GTEST_SKIP() << "this system does not show whether a process sleeps";
  }
  Input input(Medium::pipe, "", true);
  PipeEnds output = MakePipe();
  ASSERT_EQ(::fcntl(output.write.Get(), F_SETFL, O_NONBLOCK), 0);
  const std::string filler(4096, '.');
  std::size_t filled = 0;
  for (ssize_t count; (count = ::write(output.write.Get(), filler.data(), filler.size())) > 0;) {
    filled += static_cast<std::size_t>(count);
  }
  ASSERT_EQ(errno, EAGAIN);

  const auto child = Start(input.ProgramEnd(), output.write.Get());
  output.write.Reset();
  input.Write("\n");
  ASSERT_TRUE(input.AwaitTaken()) << "the program never read its input";
  ASSERT_TRUE(child->AwaitAsleep(kSleepLimit)) << "the program did not wait to write";
  const std::string drained = ReadUntil(output.read.Get(), kPromptLine, kRunLimit);
  const Outcome outcome = Finish(*child, output.read);
  EXPECT_EQ(outcome.exitCode, 0);
  const std::string bytes = drained + outcome.output;
  ASSERT_GE(bytes.size(), filled);
  EXPECT_TRUE(IsTranscript(bytes.substr(filled)));
  EXPECT_EQ(outcome.errors, "");
}

TEST(Output, AFileSizeLimitIsAFailedWriteAfterWhatFits) {
  // Standard output starts 50 bytes short of the limit, so that a run can write only that much.
  // The limit is high, since Wine's own files must grow too; Wine itself would die of SIGXFSZ,
  // which a Windows program cannot ignore, so there it stays ignored.
  constexpr off_t kLimit = off_t{1} << 30;
  constexpr std::size_t kRoom = 50;
  const Descriptor input = OpenPath("/dev/null", O_RDONLY);
  const Descriptor output = TemporaryFile("");
  ASSERT_EQ(::lseek(output.Get(), kLimit - static_cast<off_t>(kRoom), SEEK_SET),
            kLimit - static_cast<off_t>(kRoom));
  const auto child =
      Start(input.Get(), output.Get(),
            {.fileSizeLimit = static_cast<rlim_t>(kLimit), .keepSignalsIgnored = kOnWindows});
  // 27 is EFBIG; Wine reports it to the program as error 31 (ERROR_GEN_FAILURE).
  EXPECT_EQ(child->WaitFor(kRunLimit), kOnWindows ? 31 : 27);
  ::lseek(output.Get(), kLimit - static_cast<off_t>(kRoom), SEEK_SET);
  const std::string written = ReadToEnd(output.Get());
  EXPECT_EQ(written.size(), kRoom);
  EXPECT_TRUE(written.starts_with(kHeadingLineH)) << written;
  EXPECT_EQ(child->Errors(), "");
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
constexpr const char* kLinuxModes = "Linux's own access modes have no Windows counterpart";
/// Linux's access mode 3: a descriptor that can neither read nor write.
constexpr int kNeitherWay = 3;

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
  EXPECT_EQ(child->WaitFor(kRunLimit), exitCode);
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

const FailureCase kStreamFailures[] = {
    FailureCase{"ClosedInput", "", 0, nullptr, 0, 104, true, 0x0D, 104, kClosedIsAHandle},
    FailureCase{"WriteOnlyInput", "/dev/null", O_WRONLY, nullptr, 0, 104, true, 0x0D, 5,
                kOneWayIsInvalid},
    FailureCase{"DirectoryAsInput", "/", O_RDONLY, nullptr, 0, 21, true, 0x0D, 0,
                "Windows has no directory as a standard handle"},
    FailureCase{"ClosedOutput", nullptr, 0, "", 0, 105, false, 0x02, 105, kClosedIsAHandle},
    FailureCase{"ReadOnlyOutput", nullptr, 0, "/dev/null", O_RDONLY, 105, false, 0x02, 5,
                kOneWayIsInvalid},
#ifdef __linux__
    FailureCase{"NeitherWayInput", "/dev/null", kNeitherWay, nullptr, 0, 104, true, 0x0D, 0,
                kLinuxModes},
    FailureCase{"PathOnlyInput", "/dev/null", O_PATH, nullptr, 0, 104, true, 0x0D, 0, kLinuxModes},
    FailureCase{"NeitherWayOutput", nullptr, 0, "/dev/null", kNeitherWay, 105, false, 0x02, 0,
                kLinuxModes},
    FailureCase{"PathOnlyOutput", nullptr, 0, "/dev/null", O_PATH, 105, false, 0x02, 0,
                kLinuxModes},
#endif
    FailureCase{"FullDevice", nullptr, 0, "/dev/full", O_WRONLY, 28, false, 0x02, 112, nullptr}};

INSTANTIATE_TEST_SUITE_P(Streams, StreamFailure, testing::ValuesIn(kStreamFailures),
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
