// The wait for Enter on real descriptors of every kind, as the program is started and as a
// sandbox starts it: where it ends, what it leaves for the next reader, and that it never spins.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#ifdef __linux__
#include <linux/loop.h>
#endif

#include "platform.h"
#include "program_under_test.h"
#include "refusal_errors.h"
#include "test_streams.h"
#include "transcript.h"

namespace {

using platform::kLookSize;

/// More processor time than a long line's wait takes by far, and less than reading it a byte at
/// a time takes by far.
constexpr std::chrono::milliseconds kFewSteps{1'000};

/// A sandbox of the program's: the look pipe cannot be made (a process with few descriptors
/// left), or there is no /dev/null to drop input into.
const Sandbox kFewDescriptors = WithFreeDescriptors(1);
const Sandbox kNoDevNull = {"--dev-null", "none"};
const Sandbox kTeeRefused = {"--refuse", "tee:EINVAL"};
const Sandbox kTeeAndSpliceRefused = {"--refuse", "tee:EINVAL", "--refuse", "splice:EPERM"};

/// How a test starts the program: as it is, or in a sandbox that takes a fast path away.
enum class Sandboxing { none, fewDescriptors, noDevNull, teeRefused, teeAndSpliceRefused };

const char* NameOf(Sandboxing start) {
  switch (start) {
    case Sandboxing::none:
      return "";
    case Sandboxing::fewDescriptors:
      return "_FewDescriptors";
    case Sandboxing::noDevNull:
      return "_NoDevNull";
    case Sandboxing::teeRefused:
      return "_TeeRefused";
    case Sandboxing::teeAndSpliceRefused:
      return "_TeeAndSpliceRefused";
  }
  return "_Unknown";
}

/// What a case that starts the program so needs of it: a sandbox, of this machine's calls; few
/// descriptors, a run without qemu-user, which opens files of its own that the limit leaves no
/// room for.
Need NeedsOf(Sandboxing start) {
  switch (start) {
    case Sandboxing::none:
      return Need::nothing;
    case Sandboxing::fewDescriptors:
      return Need::thisMachinesCalls | Need::nativeRun;
    case Sandboxing::noDevNull:
    case Sandboxing::teeRefused:
    case Sandboxing::teeAndSpliceRefused:
      break;
  }
  return Need::thisMachinesCalls;
}

Sandbox SandboxFor(Sandboxing start) {
  switch (start) {
    case Sandboxing::fewDescriptors:
      return kFewDescriptors;
    case Sandboxing::noDevNull:
      return kNoDevNull;
    case Sandboxing::teeRefused:
      return kTeeRefused;
    case Sandboxing::teeAndSpliceRefused:
      return kTeeAndSpliceRefused;
    case Sandboxing::none:
      break;
  }
  return {};
}

// How the wait for Enter ends, and what it leaves of the input for whoever reads on. A case is a
// recipe, whose input is made when it runs: a suite's parameters are copied for every one of
// its tests, and all of them are made each time the suite starts.
struct InputCase {
  const char* name;
  std::string text;
  std::string left;
  std::size_t lineLength = 0;  ///< where above 0, a line of as many bytes and `lineEnd` first
  char lineEnd = '\n';

  /// The input.
  std::string Bytes() const {
    return lineLength == 0 ? text : std::string(lineLength, 'x') + lineEnd + text;
  }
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
  return {name, left, left, length, end};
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
    LongLine("LineEndInALaterLook", 3 * kLookSize + 100, '\n', "rest"),
    LongLine("LineEndOnALooksLastByte", 3 * kLookSize - 1, '\n', "rest\n"),
    LongLine("ByteTwentySixInALaterLook", kLookSize + 10, '\x1A', "after\n"),
};

class WaitForEnter : public testing::TestWithParam<std::tuple<InputCase, Medium, Sandboxing>> {};

TEST_P(WaitForEnter, LeavesTheRest) {
  const auto& [c, medium, start] = GetParam();
  RUNS_WITH(NeedsOf(start));
  if (start != Sandboxing::none) {
    SKIP_WITHOUT_SANDBOX(SandboxFor(start));
  }
  Input input(medium, c.Bytes());
  const Outcome outcome = RunToEnd(input.ProgramEnd(), {}, SandboxFor(start));
  EXPECT_TRUE(EndedWith(outcome, 0));
  EXPECT_TRUE(IsTranscript(outcome.output));
  EXPECT_EQ(input.Rest(), c.left);
}

std::string WaitName(const testing::TestParamInfo<WaitForEnter::ParamType>& testInfo) {
  const auto& [c, medium, start] = testInfo.param;
  return std::string(c.name) + "_" + NameOf(medium) + NameOf(start);
}

INSTANTIATE_TEST_SUITE_P(Inputs, WaitForEnter,
                         testing::Combine(testing::ValuesIn(kInputCases),
                                          testing::Values(Medium::file, Medium::pipe,
                                                          Medium::socket),
                                          testing::Values(Sandboxing::none)),
                         WaitName);

// The same inputs where the fast paths cannot be had: the look pipe, or the sink.
INSTANTIATE_TEST_SUITE_P(
    Sandboxed, WaitForEnter,
    testing::Combine(testing::ValuesIn(kInputCases), testing::Values(Medium::pipe, Medium::socket),
                     testing::Values(Sandboxing::fewDescriptors, Sandboxing::noDevNull)),
    WaitName);

// A line of 16 MiB ends the wait as a short one does, and is not read a byte at a time (which
// takes seconds of processor time).
// So it is where a sandbox takes a fast path's help away, but for a pipe with no descriptor left
// for the look pipe, which only a byte at a time reads exactly.
class LongLineInput : public testing::TestWithParam<std::tuple<Medium, Sandboxing>> {};

TEST_P(LongLineInput, IsTakenInFewSteps) {
  const auto& [medium, start] = GetParam();
  // Wine hands the program a pipe or socket as a pipe that cannot be looked at.
  RUNS_WITH(NeedsOf(start) | (medium != Medium::file ? Need::posixStreams : Need::nothing));
  if (start != Sandboxing::none) {
    SKIP_WITHOUT_SANDBOX(SandboxFor(start));
  }
  Input input(medium, std::string(std::size_t{16} << 20, 'x') + "\nrest");
  const auto child =
      Start(input.ProgramEnd(), OpenPath("/dev/null", O_WRONLY).Get(), {}, SandboxFor(start));
  EXPECT_TRUE(EndsWith(*child, 0));
  EXPECT_EQ(input.Rest(), "rest");
  if (!Emulated()) {  // an emulator's own start takes far more processor time than the program
    EXPECT_LT(child->ProcessorTime(), kFewSteps);
  }
}

INSTANTIATE_TEST_SUITE_P(Media, LongLineInput,
                         testing::Values(std::tuple(Medium::file, Sandboxing::none),
                                         std::tuple(Medium::pipe, Sandboxing::none),
                                         std::tuple(Medium::socket, Sandboxing::none),
                                         std::tuple(Medium::socket, Sandboxing::fewDescriptors),
                                         std::tuple(Medium::pipe, Sandboxing::noDevNull),
                                         std::tuple(Medium::socket, Sandboxing::noDevNull)),
                         [](const auto& testInfo) {
                           return std::string(NameOf(std::get<0>(testInfo.param))) +
                                  NameOf(std::get<1>(testInfo.param));
                         });

// The line end comes in a later write, while the program waits: after a lone CR, which must not
// end the line, or first in that write, which a wait that read its byte to wait for it would take
// from the look. A wait that spun instead of sleeping would show in the program's processor time.
struct Split {
  const char* name;
  const char* first;
  const char* later;  ///< what follows the line end in it: "rest"
};

class LaterLineEnd : public testing::TestWithParam<std::tuple<Split, Medium, bool>> {};

TEST_P(LaterLineEnd, IsWaitedForWithoutSpinning) {
  const auto& [split, medium, nonBlocking] = GetParam();
  // A non-blocking pipe reaches a Windows program as a blocking one.
  RUNS_WITH(nonBlocking ? Need::posixStreams : Need::nothing);
  Input input(medium, split.first, true);
  if (nonBlocking) {
    ASSERT_EQ(::fcntl(input.ProgramEnd(), F_SETFL, O_NONBLOCK), 0);
  }
  PipeEnds output = MakePipe();
  const auto child = Start(input.ProgramEnd(), output.write.Get());
  output.write.Reset();
  ASSERT_TRUE(input.AwaitTaken()) << "the program never read its input";
  ASSERT_TRUE(child->AwaitAsleep()) << "the program does not sleep in its wait";
  EXPECT_TRUE(child->IdlesFor(kIdleTime)) << "the program spins in its wait, or ended";

  input.Write(split.later);
  const Outcome outcome = Finish(*child, output.read);
  EXPECT_TRUE(EndedWith(outcome, 0));
  EXPECT_TRUE(IsTranscript(outcome.output));
  EXPECT_EQ(input.Rest(), "rest");
  EXPECT_EQ(outcome.errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LaterLineEnd,
    testing::Combine(testing::Values(Split{"AfterALoneCr", "typed \r", " more\nrest"},
                                     Split{"FirstInTheLaterWrite", "typed", "\nrest"}),
                     testing::Values(Medium::pipe, Medium::socket), testing::Bool()),
    [](const auto& testInfo) {
      return std::string(std::get<0>(testInfo.param).name) + "_" +
             NameOf(std::get<1>(testInfo.param)) +
             (std::get<2>(testInfo.param) ? "_NonBlocking" : "_Blocking");
    });

// A line written a byte at a time: all before the start, each its own piece of the stream (more
// than a pipe takes in one step), or while the program waits, each taken before the next comes.
// The wait's steps add up to the line, and the rest is left.
class LineInPieces : public testing::TestWithParam<std::tuple<Medium, bool>> {};

TEST_P(LineInPieces, EndsAtItsLineEnd) {
  RUNS_WITH(Need::nothing);
  const Medium medium = std::get<0>(GetParam());
  const bool duringTheWait = std::get<1>(GetParam());
  Input input(medium, "", true);
  const auto writePieces = [&] {
    for (int piece = 0; piece < 100; ++piece) {
      input.Write("x");
      if (duringTheWait) {
        ASSERT_TRUE(input.AwaitTaken()) << "the program never took piece " << piece;
      }
    }
    input.Write("\nrest");
  };
  if (!duringTheWait) {
    writePieces();
  }
  const Descriptor output = OpenPath("/dev/null", O_WRONLY);
  const auto child = Start(input.ProgramEnd(), output.Get());
  if (duringTheWait) {
    writePieces();
  }
  EXPECT_TRUE(EndsWith(*child, 0));
  EXPECT_EQ(input.Rest(), "rest");
}

INSTANTIATE_TEST_SUITE_P(Streams, LineInPieces,
                         testing::Combine(testing::Values(Medium::pipe, Medium::socket),
                                          testing::Bool()),
                         [](const auto& testInfo) {
                           return std::string(NameOf(std::get<0>(testInfo.param))) +
                                  (std::get<1>(testInfo.param) ? "_DuringTheWait"
                                                               : "_BeforeTheStart");
                         });

/// What was typed on `terminal` and is still unread, once all that was typed has arrived: a
/// marker typed after it shows that it has.
std::string TypedLeft(const Terminal& terminal) {
  constexpr std::string_view kMarker = "!";
  SetMinimum(terminal, 1);  // a read of the test's own returns once a byte has come
  WriteAll(terminal.controller.Get(), kMarker);
  std::string left = ReadUntil(terminal.screen.Get(), kMarker);
  if (left.ends_with(kMarker)) {
    left.resize(left.size() - kMarker.size());
  }
  return left;
}

// A raw terminal, whose read returns once VMIN bytes have come (with 0, at once, with nothing
// when nothing has been typed), is waited on without spinning, read a byte at a time, and left
// with what was typed after Enter.
class RawTerminal : public testing::TestWithParam<unsigned char> {};

TEST_P(RawTerminal, WaitsForEnterWithoutSpinning) {
  RUNS_WITH(Need::posixStreams);  // a pseudo-terminal is Wine's own console, not a Windows one
  const Terminal terminal = OpenRawTerminal(GetParam());
  const auto child = Start(terminal.screen.Get(), terminal.screen.Get());
  const std::string shown = ReadUntil(terminal.controller.Get(), kPromptLine);
  ASSERT_TRUE(IsTranscript(shown));
  ASSERT_TRUE(child->AwaitAsleep()) << "the program does not sleep in its wait";
  EXPECT_TRUE(child->IdlesFor(kIdleTime)) << "the program spins in its wait, or ended";

  WriteAll(terminal.controller.Get(), "go\n");
  EXPECT_TRUE(EndsWith(*child, 0));
  EXPECT_EQ(TypedLeft(terminal), "") << "the program did not take Enter";
}

TEST_P(RawTerminal, LeavesWhatWasTypedAfterEnter) {
  RUNS_WITH(Need::posixStreams);
  const Terminal terminal = OpenRawTerminal(GetParam());
  WriteAll(terminal.controller.Get(), "typed\nnext");
  const auto deadline = std::chrono::steady_clock::now() + StallLimit();
  while (BytesWaiting(terminal.screen.Get()) < 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const Descriptor output = OpenPath("/dev/null", O_WRONLY);
  const auto child = Start(terminal.screen.Get(), output.Get());
  EXPECT_TRUE(EndsWith(*child, 0));
  EXPECT_EQ(TypedLeft(terminal), "next");
}

INSTANTIATE_TEST_SUITE_P(Minimums, RawTerminal, testing::Values(0, 1, 5), [](const auto& testInfo) {
  return "Vmin" + std::to_string(testInfo.param);
});

// Enter as a terminal's keyboard sends it, a carriage return: a terminal in its usual, cooked mode
// turns it into a line feed; under Wine the terminal is a Windows console, which cannot be looked
// at as a pipe and takes the carriage return itself for Enter (there the terminal stays raw, so
// that its mode, which Wine sets when it will, does not turn the carriage return before Wine sees
// it). Either way the program waits for it and ends with 0.
TEST(EnterKey, EndsTheWaitOnATerminal) {
  RUNS_WITH(Need::nothing);
  const Terminal terminal = OpenRawTerminal();
  if (!OnWindows()) {
    termios mode{};
    ASSERT_EQ(::tcgetattr(terminal.screen.Get(), &mode), 0);
    mode.c_lflag |= ICANON;
    mode.c_iflag |= ICRNL;
    ASSERT_EQ(::tcsetattr(terminal.screen.Get(), TCSANOW, &mode), 0);
  }
  // Wine at times shows nothing at all on a pseudo-terminal while many of its programs start at
  // once: there the program is started once more. A program that shows its transcript and fails
  // is never started again.
  std::unique_ptr<Child> child;
  std::string shown;
  for (int start = 0; start < (OnWindows() ? 2 : 1) && shown.empty(); ++start) {
    child = Start(terminal.screen.Get(), terminal.screen.Get());
    shown = ReadUntil(terminal.controller.Get(), kPromptLine, StallLimit() / 2);
    if (shown.empty()) {
      child->Kill();
    }
  }
  ASSERT_NE(shown.find(kPromptLine), std::string::npos) << shown;
  ASSERT_TRUE(child->AwaitAsleep());
  ASSERT_TRUE(child->Running()) << "the program did not wait for Enter";
  WriteAll(terminal.controller.Get(), "go\r");
  EXPECT_TRUE(EndsWith(*child, 0));
}

// A message cannot be split: each is read whole, whatever its size, and the one after the line
// end is left. An empty message reads as the end of input, as it does to any reader. The messages
// are made when a case runs.
struct MessageCase {
  const char* name;
  std::vector<std::string> (*messages)();
  std::string next;  ///< the message left for the next reader
};

void PrintTo(const MessageCase& c, std::ostream* os) {
  *os << c.name;
}

using Messages = std::vector<std::string>;

const MessageCase kMessageCases[] = {
    {"LineInTheSecond",
     [] {
       return Messages{"ty", "ped\n", "next line\n"};
     },
     "next line\n"},
    {"BytesAfterTheLineEnd",
     [] {
       return Messages{"typed\nmore", "next\n"};
     },
     "next\n"},
    {"EmptyFirst",
     [] {
       return Messages{"", "typed\n", "next\n"};
     },
     "typed\n"},
    {"LargerThanALook",
     [] {
       return Messages{std::string(kLookSize, 'x') + "\n" + std::string(kLookSize / 4, 'y'),
                       "next\n"};
     },
     "next\n"},
    {"LargeWithItsLineEndLast",
     [] {
       return Messages{std::string(kLookSize + 100, 'x') + "\n", "next\n"};
     },
     "next\n"},
    {"LargeThenLarger",
     [] {
       return Messages{std::string(kLookSize + 100, 'x'), std::string(2 * kLookSize, 'y') + "\n",
                       "next\n"};
     },
     "next\n"},
};

class MessageSocket : public testing::TestWithParam<std::tuple<MessageCase, int>> {};

TEST_P(MessageSocket, IsReadWhole) {
  RUNS_WITH(Need::posixStreams);  // Windows has no message socket as a standard handle
  const auto& [c, type] = GetParam();
  PipeEnds sockets = MakeSocketPair(type);
  // Room for a message larger than a look, where the system allows it.
  const int room = 4 << 20;
  if (::setsockopt(sockets.write.Get(), SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room) != 0) {
    ::setsockopt(sockets.write.Get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  }
  for (const std::string& message : c.messages()) {
    if (::send(sockets.write.Get(), message.data(), message.size(), 0) !=
        static_cast<ssize_t>(message.size())) {
      GTEST_SKIP() << "this system sends no message of " << message.size() << " bytes";
    }
  }
  const Outcome outcome = RunToEnd(sockets.read.Get());
  EXPECT_TRUE(EndedWith(outcome, 0));
  EXPECT_TRUE(IsTranscript(outcome.output));
  ASSERT_EQ(::fcntl(sockets.read.Get(), F_SETFL, O_NONBLOCK), 0);
  char next[64];
  const ssize_t count = ::recv(sockets.read.Get(), next, sizeof next, 0);
  EXPECT_EQ(std::string(next, count > 0 ? static_cast<std::size_t>(count) : 0), c.next);
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageSocket,
                         testing::Combine(testing::ValuesIn(kMessageCases),
                                          testing::Values(SOCK_SEQPACKET, SOCK_DGRAM)),
                         [](const auto& testInfo) {
                           return std::string(std::get<0>(testInfo.param).name) +
                                  (std::get<1>(testInfo.param) == SOCK_DGRAM ? "_Datagram"
                                                                             : "_SequencedPacket");
                         });

#ifdef __linux__
/// Skips the test where the pipe `ends` cannot hold `count` packets, a page each, before its
/// reader takes them: the system gives it one page where the user's pipes have passed
/// fs.pipe-user-pages-soft.
#define SKIP_UNLESS_IT_HOLDS_PACKETS(ends, count)                                         \
  if (const int room = ::fcntl((ends).write.Get(), F_GETPIPE_SZ); room < (count)*4096) {  \
    GTEST_SKIP() << "this cannot judge: the pipe has room for " << room / 4096            \
                 << " packets now, where " << (count) << " are written before the start"; \
  }

// A pipe in packet mode (O_DIRECT) loses the rest of a packet that a read takes in part: it is
// never read in pieces, with its look pipe or, where the pipe shows its mode on the program's end
// too, without. Packet mode belongs to each write, not to the reading end: where only the reading
// end shows it, the writes are plain, and the wait takes exactly its line all the same.
// The writes come before the start, or while the program waits, a lone one of two bytes first.
class PacketPipe : public testing::TestWithParam<std::tuple<Sandboxing, bool, bool>> {};

TEST_P(PacketPipe, KeepsThePacketAfterTheLineEnd) {
  const auto& [start, duringTheWait, plainWrites] = GetParam();
  RUNS_WITH(Need::posixStreams | NeedsOf(start));  // Windows has no packet-mode pipe
  if (start != Sandboxing::none) {
    SKIP_WITHOUT_SANDBOX(SandboxFor(start));
  }
  PipeEnds pipe = MakePipe(plainWrites ? 0 : O_DIRECT);
  ASSERT_EQ(::fcntl(pipe.read.Get(), F_SETFL, O_DIRECT), 0);
  SKIP_UNLESS_IT_HOLDS_PACKETS(pipe, duringTheWait ? 1 : 3);
  WriteAll(pipe.write.Get(), "ty");
  if (!duringTheWait) {
    WriteAll(pipe.write.Get(), "ped\n");
    WriteAll(pipe.write.Get(), "next line\n");
  }
  PipeEnds output = MakePipe();
  const auto child = Start(pipe.read.Get(), output.write.Get(), {}, SandboxFor(start));
  output.write.Reset();
  if (duringTheWait) {
    ASSERT_TRUE(AwaitTaken(pipe.read.Get())) << "the program never read its input";
    WriteAll(pipe.write.Get(), "ped\n");
    WriteAll(pipe.write.Get(), "next line\n");
  }
  EXPECT_TRUE(EndedWith(Finish(*child, output.read), 0));
  pipe.write.Reset();
  EXPECT_EQ(ReadToEnd(pipe.read.Get()), "next line\n");
}

std::string PacketPipeName(const testing::TestParamInfo<PacketPipe::ParamType>& testInfo) {
  const auto& [start, duringTheWait, plainWrites] = testInfo.param;
  return std::string(plainWrites ? "PlainWrites" : "Packets") + NameOf(start) +
         (duringTheWait ? "_DuringTheWait" : "_BeforeTheStart");
}

INSTANTIATE_TEST_SUITE_P(
    Starts, PacketPipe,
    testing::Combine(testing::Values(Sandboxing::none, Sandboxing::fewDescriptors,
                                     Sandboxing::noDevNull, Sandboxing::teeRefused,
                                     Sandboxing::teeAndSpliceRefused),
                     testing::Bool(), testing::Values(false)),
    PacketPipeName);

// Plain writes where no look pipe can be had, or neither tee nor splice is allowed, are read in
// packets, the reading end's mode being the one sign there is then: those starts are not among
// these.
INSTANTIATE_TEST_SUITE_P(ReadingEnd, PacketPipe,
                         testing::Combine(testing::Values(Sandboxing::none, Sandboxing::noDevNull,
                                                          Sandboxing::teeRefused),
                                          testing::Bool(), testing::Values(true)),
                         PacketPipeName);

// Where the wait reads a packet pipe a packet at a time, a packet is taken whole however large a
// write makes it (PIPE_BUF at most, unsplit): one that ends in the line end, then the next.
class LargePacket : public testing::TestWithParam<Sandboxing> {};

TEST_P(LargePacket, IsTakenWhole) {
  const Sandboxing start = GetParam();
  RUNS_WITH(Need::posixStreams | NeedsOf(start));
  SKIP_WITHOUT_SANDBOX(SandboxFor(start));
  PipeEnds pipe = MakePipe(O_DIRECT);
  ASSERT_EQ(::fcntl(pipe.read.Get(), F_SETFL, O_DIRECT), 0);
  SKIP_UNLESS_IT_HOLDS_PACKETS(pipe, 2);
  WriteAll(pipe.write.Get(), std::string(3'000, 'x') + "\n");
  WriteAll(pipe.write.Get(), "rest");
  const Outcome outcome = RunToEnd(pipe.read.Get(), {}, SandboxFor(start));
  EXPECT_TRUE(EndedWith(outcome, 0));
  pipe.write.Reset();
  EXPECT_EQ(ReadToEnd(pipe.read.Get()), "rest");
}

INSTANTIATE_TEST_SUITE_P(Starts, LargePacket,
                         testing::Values(Sandboxing::fewDescriptors, Sandboxing::teeRefused,
                                         Sandboxing::teeAndSpliceRefused),
                         [](const auto& testInfo) { return NameOf(testInfo.param) + 1; });

// The writer of a packet pipe goes while the program waits, a packet written and no line end: the
// end of input ends the wait at once, whichever way the pipe is read.
class PacketWriterGoes : public testing::TestWithParam<Sandboxing> {};

TEST_P(PacketWriterGoes, EndsTheWait) {
  const Sandboxing start = GetParam();
  RUNS_WITH(Need::posixStreams | NeedsOf(start));
  if (start != Sandboxing::none) {
    SKIP_WITHOUT_SANDBOX(SandboxFor(start));
  }
  PipeEnds pipe = MakePipe(O_DIRECT);
  ASSERT_EQ(::fcntl(pipe.read.Get(), F_SETFL, O_DIRECT), 0);
  WriteAll(pipe.write.Get(), "typed");
  const auto child =
      Start(pipe.read.Get(), OpenPath("/dev/null", O_WRONLY).Get(), {}, SandboxFor(start));
  ASSERT_TRUE(AwaitTaken(pipe.read.Get())) << "the program never read its input";
  pipe.write.Reset();
  EXPECT_TRUE(EndsWith(*child, 0));
}

INSTANTIATE_TEST_SUITE_P(Starts, PacketWriterGoes,
                         testing::Values(Sandboxing::none, Sandboxing::fewDescriptors,
                                         Sandboxing::teeRefused, Sandboxing::teeAndSpliceRefused),
                         [](const auto& testInfo) {
                           const char* const name = NameOf(testInfo.param);
                           return std::string(*name != '\0' ? name + 1 : "AsItIs");
                         });

#endif  // __linux__

#ifdef __linux__
// /dev/null is not the device (a broken container or chroot): no taken byte goes there, nothing
// the program opens blocks it, and the wait stays exact.
struct SinkCase {
  const char* name;
  const char* kind;  ///< "file", "fifo", "terminal" (a raw one), or a path to put in its place
};

class BrokenDevNull : public testing::TestWithParam<std::tuple<SinkCase, Medium>> {};

TEST_P(BrokenDevNull, TakesNothing) {
  RUNS_WITH(Need::thisMachinesCalls);
  SKIP_WITHOUT_SANDBOX(kNoDevNull);
  const auto& [sink, medium] = GetParam();
  const std::string folder = TemporaryFolder() + "/matrix-report-sink-XXXXXX";
  std::string made = folder;
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const std::string stand = made + "/null";
  const std::string_view kind = sink.kind;
  if (kind == "file") {
    ASSERT_GE(Descriptor(::open(stand.c_str(), O_CREAT | O_WRONLY, 0666)).Get(), 0);
  } else if (kind == "fifo") {
    ASSERT_EQ(::mkfifo(stand.c_str(), 0666), 0);
  }
  std::string replacement = kind == "file" || kind == "fifo" ? stand : sink.kind;
  Terminal terminal;
  if (kind == "terminal") {
    terminal = OpenRawTerminal();
    replacement = ::ttyname(terminal.screen.Get());
  }
  Input input(medium, std::string(3 * kLookSize + 100, 'x') + "\nrest");
  const Outcome outcome = RunToEnd(input.ProgramEnd(), {}, {"--dev-null", replacement});
  struct stat status {};
  const bool stillEmpty = ::stat(stand.c_str(), &status) != 0 || status.st_size == 0;
  ::unlink(stand.c_str());
  ::rmdir(made.c_str());
  EXPECT_TRUE(EndedWith(outcome, 0));
  EXPECT_EQ(input.Rest(), "rest");
  EXPECT_TRUE(stillEmpty) << "input went to the file in place of /dev/null";
  if (kind == "terminal") {
    EXPECT_EQ(BytesWaiting(terminal.controller.Get()), 0U)
        << "input went to the terminal in place of /dev/null";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replacements, BrokenDevNull,
    testing::Combine(testing::Values(SinkCase{"RegularFile", "file"}, SinkCase{"Fifo", "fifo"},
                                     SinkCase{"FullDevice", "/dev/full"},
                                     SinkCase{"Terminal", "terminal"}, SinkCase{"Missing", "none"}),
                     testing::Values(Medium::pipe, Medium::socket)),
    [](const auto& testInfo) {
      return std::string(std::get<0>(testInfo.param).name) + "_" +
             NameOf(std::get<1>(testInfo.param));
    });

/// A loop device holding `file`, detached when it goes; or nothing where none can be had.
class LoopDevice {
 public:
  /// A free device, asked for again while other runs take the one given before it is attached.
  explicit LoopDevice(int file) {
    const Descriptor control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    constexpr int kTries = 100;
    for (int tries = 0; control.Get() >= 0 && tries < kTries; ++tries) {
      const int number = ::ioctl(control.Get(), LOOP_CTL_GET_FREE);
      if (number < 0) {
        return;
      }
      device_ = Descriptor(::open(("/dev/loop" + std::to_string(number)).c_str(), O_RDONLY));
      if (device_.Get() >= 0 && ::ioctl(device_.Get(), LOOP_SET_FD, file) == 0) {
        return;
      }
      const bool taken = errno == EBUSY;
      device_.Reset();
      if (!taken) {
        return;
      }
    }
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  ~LoopDevice() {
    if (device_.Get() >= 0) {
      ::ioctl(device_.Get(), LOOP_CLR_FD, 0);
    }
  }

  int Get() const { return device_.Get(); }

 private:
  Descriptor device_;
};

TEST(WaitForEnter, ReadsABlockDeviceAsAFile) {
  RUNS_WITH(Need::posixStreams);  // Windows has no block device as a standard handle
  // A device holds whole sectors: the line and what follows fill them.
  std::string content = std::string((std::size_t{8} << 20) - 1, 'x') + "\nrest";
  content.resize(content.size() + 512 - content.size() % 512, '\0');
  const Descriptor file = TemporaryFile(content);
  const LoopDevice device(file.Get());
  if (device.Get() < 0) {
    if (!MATRIX_REPORT_REQUIRE_TOOLS) {
      GTEST_SKIP() << "no loop device can be had here: " << std::strerror(errno);
    }
    FAIL() << "no loop device can be had here: " << std::strerror(errno);
  }
  const Descriptor output = OpenPath("/dev/null", O_WRONLY);
  const auto child = Start(device.Get(), output.Get());
  EXPECT_TRUE(EndsWith(*child, 0));
  if (!Emulated()) {
    EXPECT_LT(child->ProcessorTime(), kFewSteps) << "read a byte at a time";
  }
  char rest[4] = {};
  EXPECT_EQ(::read(device.Get(), rest, sizeof rest), 4);
  EXPECT_EQ(std::string(rest, 4), "rest");
}

#endif  // __linux__

}  // namespace
