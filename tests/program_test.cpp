// The built program, run with real descriptors as its standard streams: its transcript, its
// output, and how it stops when a stream fails it.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "program_under_test.h"
#include "test_streams.h"
#include "transcript.h"

namespace {

TEST(Transcript, ReachesAPipeWholeWithCrLfLineEnds) {
  RUNS_WITH(Need::nothing);
  const Descriptor input = OpenPath("/dev/null", O_RDONLY);
  const Outcome outcome = RunToEnd(input.Get());
  EXPECT_TRUE(EndedWith(outcome, 0));
  EXPECT_TRUE(IsTranscript(outcome.output));
  EXPECT_EQ(outcome.errors, "");
}

TEST(Transcript, IgnoresArguments) {
  RUNS_WITH(Need::nothing);
  const Descriptor input = OpenPath("/dev/null", O_RDONLY);
  const Outcome outcome = RunToEnd(input.Get(), {.arguments = {"--help", "-v", "45"}});
  EXPECT_TRUE(EndedWith(outcome, 0));
  EXPECT_TRUE(IsTranscript(outcome.output));
  EXPECT_EQ(outcome.errors, "");
}

TEST(Transcript, DiffersBetweenRunsStartedBackToBack) {
  RUNS_WITH(Need::nothing);
  // Two runs give the same transcript about one time in thirty, so that of twenty runs' nineteen
  // neighbours next to none are alike. A clock read in whole seconds would make every pair within
  // a second alike, however many seconds the runs take (an emulator's are slow): all but one a
  // second.
  constexpr int kRuns = 20;
  std::string last;
  int alike = 0;
  for (int run = 0; run < kRuns; ++run) {
    const Descriptor input = OpenPath("/dev/null", O_RDONLY);
    const Outcome outcome = RunToEnd(input.Get());
    ASSERT_TRUE(EndedWith(outcome, 0));
    alike += run > 0 && outcome.output == last ? 1 : 0;
    last = outcome.output;
  }
  EXPECT_LT(alike, (kRuns - 1) / 2) << "runs started back to back wrote the same transcript";
}

TEST(Transcript, StandsOnATerminalWhileTheProgramWaits) {
  RUNS_WITH(Need::posixStreams);  // a pseudo-terminal is Wine's own console, not a Windows one
  const Terminal terminal = OpenRawTerminal();
  Input input(Medium::pipe, "", true);
  const auto child = Start(input.ProgramEnd(), terminal.screen.Get());
  const std::string shown = ReadUntil(terminal.controller.Get(), kPromptLine);
  EXPECT_TRUE(IsTranscript(shown));

  input.Write("\nrest");
  EXPECT_TRUE(EndsWith(*child, 0));
  EXPECT_EQ(input.Rest(), "rest") << "the program did not wait for Enter";
  EXPECT_EQ(child->Errors(), "");
}

// Standard output that is not a terminal receives the whole transcript in one piece, at the end:
// nothing of it while the program waits for Enter.
class HeldOutput : public testing::TestWithParam<Medium> {};

TEST_P(HeldOutput, ArrivesWholeWhenTheProgramEnds) {
  RUNS_WITH(Need::nothing);
  Input input(Medium::pipe, "typed", true);
  Output output(GetParam());
  const auto child = Start(input.ProgramEnd(), output.ProgramEnd());
  output.LetGo();
  ASSERT_TRUE(input.AwaitTaken()) << "the program never read its input";
  EXPECT_EQ(output.Written(), 0U) << "output arrived before the end";

  input.Write("\nrest");
  EXPECT_TRUE(EndsWith(*child, 0));
  EXPECT_TRUE(IsTranscript(output.Read()));
  EXPECT_EQ(input.Rest(), "rest");
  EXPECT_EQ(child->Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Media, HeldOutput,
                         testing::Values(Medium::pipe, Medium::file, Medium::socket),
                         [](const auto& testInfo) { return NameOf(testInfo.param); });

TEST(Output, WaitsOnAFullNonBlockingPipe) {
  RUNS_WITH(Need::posixStreams);  // a non-blocking pipe reaches a Windows program as a blocking one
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
  ASSERT_TRUE(child->AwaitAsleep()) << "the program did not wait to write";
  const std::string drained = ReadUntil(output.read.Get(), kPromptLine);
  const Outcome outcome = Finish(*child, output.read);
  EXPECT_TRUE(EndedWith(outcome, 0));
  const std::string bytes = drained + outcome.output;
  ASSERT_GE(bytes.size(), filled);
  EXPECT_TRUE(IsTranscript(bytes.substr(filled)));
  EXPECT_EQ(outcome.errors, "");
}

// A write that the system cuts short goes on with the rest of its bytes, on a terminal (every
// statement written out) and on a pipe (the whole transcript at the end) alike.
class ShortWrite : public testing::TestWithParam<bool> {};

TEST_P(ShortWrite, GoesOnWithTheRest) {
  RUNS_WITH(Need::thisMachinesCalls);
  SKIP_WITHOUT_SANDBOX();
  const bool onTerminal = GetParam();
  Input input(Medium::pipe, "\n");
  const Terminal terminal = OpenRawTerminal();
  PipeEnds pipe = MakePipe();
  const auto child =
      Start(input.ProgramEnd(), onTerminal ? terminal.screen.Get() : pipe.write.Get(),
            {.environment = {kNoLeakCheck}}, {"--short-write"});
  pipe.write.Reset();
  const std::string written =
      onTerminal ? ReadUntil(terminal.controller.Get(), kPromptLine) : ReadToEnd(pipe.read.Get());
  EXPECT_TRUE(EndsWith(*child, 0));
  EXPECT_TRUE(IsTranscript(written));
}

INSTANTIATE_TEST_SUITE_P(Outputs, ShortWrite, testing::Bool(),
                         [](const auto& testInfo) { return testInfo.param ? "Terminal" : "Pipe"; });

TEST(Output, AWriteThatTakesNothingFails) {
  RUNS_WITH(Need::thisMachinesCalls);
  SKIP_WITHOUT_SANDBOX();
  // Each write to standard output returns 0 and writes nothing; repeating it would never end.
  const Descriptor input = OpenPath("/dev/null", O_RDONLY);
  const Outcome outcome = RunToEnd(input.Get(), {}, {"--refuse", "write-output:0"});
  EXPECT_TRUE(EndedWith(outcome, EIO));
  EXPECT_EQ(outcome.output, "");
}

TEST(Output, AFileSizeLimitIsAFailedWriteAfterWhatFits) {
  RUNS_WITH(Need::nothing);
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
            {.fileSizeLimit = static_cast<rlim_t>(kLimit), .keepSignalsIgnored = OnWindows()});
  // 27 is EFBIG; Wine reports it to the program as error 31 (ERROR_GEN_FAILURE).
  EXPECT_TRUE(EndsWith(*child, OnWindows() ? 31 : 27));
  ::lseek(output.Get(), kLimit - static_cast<off_t>(kRoom), SEEK_SET);
  const std::string written = ReadToEnd(output.Get());
  EXPECT_EQ(written.size(), kRoom);
  EXPECT_TRUE(written.starts_with(kHeadingLineH)) << written;
  EXPECT_EQ(child->Errors(), "");
}

TEST(Output, AReaderThatHasGoneIsAFailedFinalWriteOut) {
  RUNS_WITH(Need::windowsItself);  // Wine reports a reader that has gone as 233, Windows as 232
  const Descriptor input = OpenPath("/dev/null", O_RDONLY);
  PipeEnds output = MakePipe();
  output.read.Reset();
  const auto child = Start(input.Get(), output.write.Get());
  EXPECT_TRUE(EndsWith(*child, 32)) << "not the error number of a broken pipe";
  EXPECT_EQ(child->Errors(), "");
}

/// A standard stream of a failure case: a pipe that stays open, a closed stream, or a path opened
/// with flags.
struct Stream {
  enum class Kind { pipe, closed, path } kind = Kind::pipe;
  const char* path = nullptr;
  int flags = 0;
};

constexpr Stream Closed() {
  return {.kind = Stream::Kind::closed};
}

constexpr Stream Opened(const char* path, int flags) {
  return {.kind = Stream::Kind::path, .path = path, .flags = flags};
}

// Standard streams the program cannot use. The input pipe stays open throughout: a program that
// waited for Enter after its failure would not end.
struct FailureCase {
  const char* name;
  Stream input{};
  Stream output{};
  int exitCode = 0;
  unsigned statement = 0;
  bool transcriptFirst = false;  ///< the whole transcript stands before the report
  int windowsExitCode = 0;       ///< Windows's error number for the same failure
  Need needs = Need::nothing;    ///< what it needs of the program, beyond Windows's number

  /// The same case with Windows's error number, and what Wine cannot show of it.
  constexpr FailureCase OnWindows(int code, Need windowsNeeds = Need::nothing) const {
    FailureCase windows = *this;
    windows.windowsExitCode = code;
    windows.needs = windows.needs | windowsNeeds;
    return windows;
  }

  /// The same case, where qemu-user cannot show it.
  constexpr FailureCase NotUnderQemu() const {
    FailureCase emulated = *this;
    emulated.needs = emulated.needs | Need::nativeRun;
    return emulated;
  }
};

constexpr unsigned kHeadingH = 0x02;
constexpr unsigned kWait = 0x0D;

/// Standard input fails the wait, after the whole transcript.
constexpr FailureCase InputFails(const char* name, Stream input, int exitCode) {
  return {.name = name,
          .input = input,
          .exitCode = exitCode,
          .statement = kWait,
          .transcriptFirst = true};
}

/// Standard output fails the first heading.
constexpr FailureCase OutputFails(const char* name, Stream output, int exitCode) {
  return {.name = name, .output = output, .exitCode = exitCode, .statement = kHeadingH};
}

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// Wine gives a closed descriptor to the program as a handle, and reports one open the other way
// as an invalid handle (6), where Windows gives 5. Windows has no directory as a standard handle,
// nor Linux's own access modes; qemu-user takes a descriptor in access mode 3 for a closed one.
constexpr Need kWineDiffers = Need::windowsItself;
constexpr Need kLinuxOnly = Need::posixStreams;
/// Linux's access mode 3: a descriptor that can neither read nor write.
constexpr int kNeitherWay = 3;

const FailureCase kStreamFailures[] = {
    InputFails("ClosedInput", Closed(), 104).OnWindows(104, kWineDiffers),
    InputFails("WriteOnlyInput", Opened("/dev/null", O_WRONLY), 104).OnWindows(5, kWineDiffers),
    InputFails("DirectoryAsInput", Opened("/", O_RDONLY), 21).OnWindows(0, kLinuxOnly),
    OutputFails("ClosedOutput", Closed(), 105).OnWindows(105, kWineDiffers),
    OutputFails("ReadOnlyOutput", Opened("/dev/null", O_RDONLY), 105).OnWindows(5, kWineDiffers),
#ifdef __linux__
    InputFails("NeitherWayInput", Opened("/dev/null", kNeitherWay), 104)
        .OnWindows(0, kLinuxOnly)
        .NotUnderQemu(),
    InputFails("PathOnlyInput", Opened("/dev/null", O_PATH), 104).OnWindows(0, kLinuxOnly),
    OutputFails("NeitherWayOutput", Opened("/dev/null", kNeitherWay), 105).OnWindows(0, kLinuxOnly),
    OutputFails("PathOnlyOutput", Opened("/dev/null", O_PATH), 105).OnWindows(0, kLinuxOnly),
#endif
    OutputFails("FullDevice", Opened("/dev/full", O_WRONLY), 28).OnWindows(112),
};

/// The descriptor for `stream`; a pipe's is a copy of the end the program uses, `pipe` keeps it.
Descriptor OpenStream(const Stream& stream, PipeEnds& pipe, bool pipeIsInput) {
  switch (stream.kind) {
    case Stream::Kind::pipe:
      pipe = MakePipe();
      return Descriptor(::dup(pipeIsInput ? pipe.read.Get() : pipe.write.Get()));
    case Stream::Kind::closed:
      return Descriptor();
    case Stream::Kind::path:
      break;
  }
  return OpenPath(stream.path, stream.flags);
}

class StreamFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(StreamFailure, StopsWithTheReport) {
  const FailureCase& c = GetParam();
  RUNS_WITH(c.needs);
  const int exitCode = OnWindows() ? c.windowsExitCode : c.exitCode;
  PipeEnds inputPipe;
  PipeEnds outputPipe;
  const Descriptor input = OpenStream(c.input, inputPipe, true);
  Descriptor output = OpenStream(c.output, outputPipe, false);
  const auto child =
      Start(input.Get() >= 0 ? input.Get() : kClosed, output.Get() >= 0 ? output.Get() : kClosed);
  output.Reset();
  outputPipe.write.Reset();
  EXPECT_TRUE(EndsWith(*child, exitCode));
  EXPECT_EQ(child->Errors(), "");
  if (c.output.kind == Stream::Kind::pipe) {
    const std::string bytes = ReadToEnd(outputPipe.read.Get());
    const std::string report = Report(exitCode, c.statement);
    ASSERT_GE(bytes.size(), report.size()) << bytes;
    EXPECT_EQ(bytes.substr(bytes.size() - report.size()), report);
    const std::string before = bytes.substr(0, bytes.size() - report.size());
    if (c.transcriptFirst) {
      EXPECT_TRUE(IsTranscript(before));
    } else {
      EXPECT_EQ(before, "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamFailure, testing::ValuesIn(kStreamFailures),
                         [](const auto& testInfo) { return testInfo.param.name; });

}  // namespace
