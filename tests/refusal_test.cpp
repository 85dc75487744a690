// A sandbox refuses the program's calls: the fast paths' (on every descriptor or on standard
// input alone, with every code that may mean a refusal, at each bound of the descriptors they
// need), the waits' and the probes'. The wait goes on by the exact way, and never spins.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform.h"
#include "program_under_test.h"
#include "refusal_errors.h"
#include "test_streams.h"
#include "transcript.h"

namespace {

using platform::kLookSize;

#ifdef __linux__
// A sandbox refuses a call of a fast path (seccomp, as a container or an old kernel may), on every
// descriptor or on standard input alone: the wait goes on by the exact way, and a look already
// made is not lost.
struct Refusal {
  const char* call;
  Medium medium;
  bool onInputAlone = false;     ///< refused where the call's first argument is standard input
  const char* alsoRefused = "";  ///< a call refused beside it, on every descriptor, with EPERM

  /// Whether the call refused is a consume, which a look that showed bytes comes before: a tee
  /// or a peek is refused before anything is shown.
  bool AfterALook() const {
    return std::string_view(call) == "splice" || std::string_view(call) == "drop";
  }

  /// The sandbox that refuses the call with `error`.
  Sandbox With(const NamedError& error) const {
    Sandbox sandbox = {onInputAlone ? "--refuse-input" : "--refuse",
                       std::string(call) + ":" + error.name};
    if (*alsoRefused != '\0') {
      sandbox.insert(sandbox.end(), {"--refuse", std::string(alsoRefused) + ":EPERM"});
    }
    return sandbox;
  }
};

void PrintTo(const Refusal& refusal, std::ostream* os) {
  *os << refusal.call << " on a " << NameOf(refusal.medium)
      << (refusal.onInputAlone ? ", on standard input alone" : "")
      << (*refusal.alsoRefused != '\0' ? std::string(", and ") + refusal.alsoRefused : "");
}

class RefusedCall : public testing::TestWithParam<std::tuple<Refusal, NamedError>> {};

// The line is longer than a look where the refused call is a consume, so that it comes after a
// look that filled; a look's refusal leaves a byte reader, which a line of any length shows.
TEST_P(RefusedCall, LeavesTheWaitExact) {
  RUNS_WITH(Need::thisMachinesCalls);
  SKIP_WITHOUT_SANDBOX();
  const auto& [refusal, error] = GetParam();
  const std::size_t length = refusal.AfterALook() ? kLookSize + 100 : 100;
  Input input(refusal.medium, std::string(length, 'x') + "\nrest");
  const Outcome outcome = RunToEnd(input.ProgramEnd(), {}, refusal.With(error));
  EXPECT_TRUE(EndedWith(outcome, 0));
  EXPECT_TRUE(IsTranscript(outcome.output));
  EXPECT_EQ(input.Rest(), "rest");
}

// The look that the refused call followed holds the line end: what it showed through the line end
// is taken all the same, and what came after it, with what comes later, is left.
TEST_P(RefusedCall, TakesTheLineTheLookShowed) {
  RUNS_WITH(Need::thisMachinesCalls);
  SKIP_WITHOUT_SANDBOX();
  const auto& [refusal, error] = GetParam();
  Input input(refusal.medium, "a line that must go nowhere\nre", true);
  const Outcome outcome = RunToEnd(input.ProgramEnd(), {}, refusal.With(error));
  EXPECT_TRUE(EndedWith(outcome, 0));
  input.Write("st\n");
  EXPECT_EQ(input.Rest(), "rest\n");
}

std::string RefusalName(const testing::TestParamInfo<RefusedCall::ParamType>& testInfo) {
  const Refusal& refusal = std::get<0>(testInfo.param);
  const std::string also =
      *refusal.alsoRefused != '\0' ? std::string(refusal.alsoRefused) + "Refused_" : "";
  return std::string(refusal.call) + "_" + NameOf(refusal.medium) +
         (refusal.onInputAlone ? "_OnInputAlone_" : "_") + also + std::get<1>(testInfo.param).name;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RefusedCall,
    testing::Combine(testing::Values(Refusal{"tee", Medium::pipe}, Refusal{"splice", Medium::pipe},
                                     Refusal{"splice", Medium::socket},
                                     Refusal{"peek", Medium::socket}, Refusal{"drop", Medium::tcp}),
                     testing::ValuesIn(kRefusalErrors)),
    RefusalName);

// Refused on standard input alone, and allowed on the program's own descriptors: a pipe's and a
// Unix socket's errors stay, so that the fallback would meet a real one again; a TCP socket's
// refused peek answers the same when it is made again, where a pending error is spent, and its
// drop follows a peek that showed the bytes, which come before any pending error.
INSTANTIATE_TEST_SUITE_P(OnInputAlone, RefusedCall,
                         testing::Combine(testing::Values(Refusal{"tee", Medium::pipe, true},
                                                          Refusal{"splice", Medium::pipe, true},
                                                          Refusal{"splice", Medium::socket, true},
                                                          Refusal{"peek", Medium::socket, true},
                                                          Refusal{"peek", Medium::tcp, true},
                                                          Refusal{"drop", Medium::tcp, true}),
                                          testing::ValuesIn(kRefusalErrors)),
                         RefusalName);

// The same where the socket's name is not told either (getsockname refused), so that a Unix
// socket cannot be told from a network one: the refusal is taken for what it is all the same,
// whether its code is a sandbox's own or one that an ICMP error gives too.
INSTANTIATE_TEST_SUITE_P(
    Unnamed, RefusedCall,
    testing::Combine(testing::Values(Refusal{"peek", Medium::tcp, true, "getsockname"},
                                     Refusal{"drop", Medium::tcp, true, "getsockname"},
                                     Refusal{"peek", Medium::socket, true, "getsockname"},
                                     Refusal{"splice", Medium::socket, true, "getsockname"}),
                     testing::Values(kRefusalErrors[1], kRefusalErrors[2])),
    RefusalName);

// A sandbox refuses the peek that tells a message's size, on every descriptor or on standard
// input alone: each message is still read whole, and the one after the line is left whole. A UDP
// socket's pending error is given once: the peek made again tells the refusal apart.
class RefusedSizePeek
    : public testing::TestWithParam<std::tuple<MessageSocketKind, bool, NamedError>> {};

TEST_P(RefusedSizePeek, ReadsEachMessageWhole) {
  RUNS_WITH(Need::thisMachinesCalls);
  SKIP_WITHOUT_SANDBOX();
  const auto& [kind, onInputAlone, error] = GetParam();
  PipeEnds sockets = MessagePair(kind);
  for (const std::string_view message : {"typed\nrest", "next\n"}) {
    ASSERT_EQ(::send(sockets.write.Get(), message.data(), message.size(), 0),
              static_cast<ssize_t>(message.size()));
  }
  const Outcome outcome =
      RunToEnd(sockets.read.Get(), {},
               {onInputAlone ? "--refuse-input" : "--refuse", std::string("peek:") + error.name});
  EXPECT_TRUE(EndedWith(outcome, 0));
  ASSERT_EQ(::fcntl(sockets.read.Get(), F_SETFL, O_NONBLOCK), 0);
  char next[64];
  const ssize_t count = ::recv(sockets.read.Get(), next, sizeof next, 0);
  EXPECT_EQ(std::string(next, count > 0 ? static_cast<std::size_t>(count) : 0), "next\n");
}

std::string SizePeekName(const testing::TestParamInfo<RefusedSizePeek::ParamType>& testInfo) {
  const auto& [kind, onInputAlone, error] = testInfo.param;
  return std::string(kind.name) + (onInputAlone ? "_OnInputAlone_" : "_") + error.name;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RefusedSizePeek,
    testing::Combine(testing::Values(MessageSocketKind{"Datagram", AF_UNIX, SOCK_DGRAM},
                                     MessageSocketKind{"SequencedPacket", AF_UNIX, SOCK_SEQPACKET},
                                     MessageSocketKind{"Udp", AF_INET, SOCK_DGRAM}),
                     testing::Bool(), testing::ValuesIn(kRefusalErrors)),
    SizePeekName);

// What the fast paths need beside the standard streams: the look pipe two descriptors, the sink
// one more; a network socket's refusal none, since it is proven on standard input itself. At
// each bound and one past it, a call refused: the refusal falls back whatever is left.
struct DescriptorBound {
  const char* name;
  Medium medium;
  std::vector<std::string> refused;  ///< calls the sandbox refuses with EPERM
  int free;                          ///< descriptors left beside the standard streams
};

void PrintTo(const DescriptorBound& c, std::ostream* os) {
  *os << c.name << " with " << c.free << " descriptors left";
}

class FewDescriptors : public testing::TestWithParam<DescriptorBound> {};

TEST_P(FewDescriptors, LeaveARefusalAsExactAsEver) {
  const DescriptorBound& c = GetParam();
  RUNS_WITH(Need::thisMachinesCalls | Need::nativeRun |
            (c.free == 0 ? Need::startWithNoneSpare : Need::nothing));
  SKIP_WITHOUT_SANDBOX();
  Sandbox sandbox = WithFreeDescriptors(c.free);
  for (const std::string& call : c.refused) {
    sandbox.insert(sandbox.end(), {"--refuse", call + ":EPERM"});
  }
  const std::string line = "a line that must go nowhere\n";
  Input input(c.medium, line + "rest");
  const Outcome outcome = RunToEnd(input.ProgramEnd(), {.environment = {kNoLeakCheck}}, sandbox);
  EXPECT_TRUE(EndedWith(outcome, 0));
  EXPECT_TRUE(IsTranscript(outcome.output));
  EXPECT_EQ(input.Rest(), "rest");
}

const DescriptorBound kDescriptorBounds[] = {
    {"Pipe_TeeRefused", Medium::pipe, {"tee"}, 1},
    {"Pipe_TeeRefused", Medium::pipe, {"tee"}, 2},
    {"Pipe_TeeRefused", Medium::pipe, {"tee"}, 3},
    {"Pipe_TeeRefused", Medium::pipe, {"tee"}, 4},
    {"Pipe_SpliceRefused", Medium::pipe, {"splice"}, 1},
    {"Pipe_SpliceRefused", Medium::pipe, {"splice"}, 2},
    {"Pipe_SpliceRefused", Medium::pipe, {"splice"}, 3},
    {"Pipe_SpliceRefused", Medium::pipe, {"splice"}, 4},
    {"Pipe_TeeAndSpliceRefused", Medium::pipe, {"tee", "splice"}, 2},
    {"Pipe_TeeAndSpliceRefused", Medium::pipe, {"tee", "splice"}, 3},
    {"UnixStream_PeekRefused", Medium::socket, {"peek"}, 0},
    {"UnixStream_PeekRefused", Medium::socket, {"peek"}, 1},
    {"UnixStream_SpliceRefused", Medium::socket, {"splice"}, 1},
    {"UnixStream_SpliceRefused", Medium::socket, {"splice"}, 2},
    {"UnixStream_SpliceRefused", Medium::socket, {"splice"}, 3},
    {"Tcp_PeekRefused", Medium::tcp, {"peek"}, 0},
    {"Tcp_PeekRefused", Medium::tcp, {"peek"}, 1},
    {"Tcp_DropRefused", Medium::tcp, {"drop"}, 0},
    {"Tcp_DropRefused", Medium::tcp, {"drop"}, 1},
};

INSTANTIATE_TEST_SUITE_P(Bounds, FewDescriptors, testing::ValuesIn(kDescriptorBounds),
                         [](const auto& testInfo) {
                           return std::string(testInfo.param.name) + "_Free" +
                                  std::to_string(testInfo.param.free);
                         });

// The status flags of standard input are not told (fcntl refused), and the pipe's fast ways are
// gone too: unknown flags are no packet mode, and the wait takes exactly its line.
class UnknownFlags : public testing::TestWithParam<std::tuple<const char*, Sandbox>> {};

TEST_P(UnknownFlags, AreNoPacketMode) {
  RUNS_WITH(Need::thisMachinesCalls | Need::nativeRun);
  const Sandbox& sandbox = std::get<1>(GetParam());
  SKIP_WITHOUT_SANDBOX(sandbox);
  Input input(Medium::pipe, "typed\nrest");
  const Outcome outcome = RunToEnd(input.ProgramEnd(), {}, sandbox);
  EXPECT_TRUE(EndedWith(outcome, 0));
  EXPECT_EQ(input.Rest(), "rest");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, UnknownFlags,
    testing::Values(
        std::tuple("FewDescriptors", Sandbox{"--refuse", "fcntl:EPERM", "--open-files", "4"}),
        std::tuple("TeeAndSpliceRefused", Sandbox{"--refuse", "fcntl:EPERM", "--refuse",
                                                  "tee:EPERM", "--refuse", "splice:EPERM"})),
    [](const auto& testInfo) { return std::string(std::get<0>(testInfo.param)); });

// A read's error is the input's answer, whatever its code: an eventfd, whose read of one byte
// fails with EINVAL, fails the wait with it, and is never taken for the end of input.
TEST(ReadError, FailsTheWaitWhateverItsCode) {
  RUNS_WITH(Need::posixStreams);  // Windows has no eventfd
  const Descriptor counter(::eventfd(1, EFD_CLOEXEC));
  ASSERT_GE(counter.Get(), 0);
  const Outcome outcome = RunToEnd(counter.Get());
  const int errorNumber = ErrorNumberOfProgram(EINVAL);
  EXPECT_TRUE(EndedWith(outcome, errorNumber));
  EXPECT_TRUE(outcome.output.ends_with(Report(errorNumber, 0x0D))) << outcome.output;
}

// Where poll is refused, the wait still sleeps until the line end comes: on a non-blocking pipe,
// and on a raw terminal that answers a read at once. Each is watched, once the program is asleep
// in its wait, for as long as a spin would take to show.
class RefusedPoll : public testing::TestWithParam<NamedError> {};

TEST_P(RefusedPoll, StillWaitsWithoutSpinning) {
  RUNS_WITH(Need::thisMachinesCalls);
  SKIP_WITHOUT_SANDBOX();
  const Sandbox refused = {"--refuse", std::string("poll:") + GetParam().name};
  Input input(Medium::pipe, "typed", true);
  ASSERT_EQ(::fcntl(input.ProgramEnd(), F_SETFL, O_NONBLOCK), 0);
  const Descriptor output = OpenPath("/dev/null", O_WRONLY);
  const auto child = Start(input.ProgramEnd(), output.Get(), {}, refused);
  ASSERT_TRUE(input.AwaitTaken()) << "the program never read its input";
  ASSERT_TRUE(child->AwaitAsleep()) << "the program does not sleep in its wait";
  EXPECT_TRUE(child->IdlesFor(kIdleTime)) << "the program spins in its wait, or ended";
  input.Write("\nrest");
  EXPECT_TRUE(EndsWith(*child, 0));
  EXPECT_EQ(input.Rest(), "rest");
  EXPECT_LT(child->ProcessorTime(), kIdleTime / 4);

  const Terminal terminal = OpenRawTerminal(0);
  const auto onTerminal = Start(terminal.screen.Get(), terminal.screen.Get(), {}, refused);
  ASSERT_TRUE(IsTranscript(ReadUntil(terminal.controller.Get(), kPromptLine)));
  ASSERT_TRUE(onTerminal->AwaitAsleep()) << "the program does not sleep in its wait";
  EXPECT_TRUE(onTerminal->IdlesFor(kIdleTime)) << "the program spins in its wait, or ended";
  ASSERT_TRUE(onTerminal->Running()) << "the program took a raw terminal for the end of input";
  WriteAll(terminal.controller.Get(), "\n");
  EXPECT_TRUE(EndsWith(*onTerminal, 0));
  EXPECT_LT(onTerminal->ProcessorTime(), kIdleTime / 4);
}

INSTANTIATE_TEST_SUITE_P(Errors, RefusedPoll, testing::ValuesIn(kRefusalErrors),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Where poll and select are both refused, the wait on a non-blocking pipe sleeps in pauses of up
// to 16 ms: it does not spin, nor give up, and it still sees the line end once it comes. Its
// sixty next wakes take the better part of a second; pauses that stay short (1 ms for 16) would
// take a tenth of it, and a machine that is busy only makes them longer.
TEST(RefusedPollAndSelect, WaitInPauses) {
  RUNS_WITH(Need::thisMachinesCalls);
  SKIP_WITHOUT_SANDBOX();
  constexpr long kWakes = 60;
  constexpr std::chrono::milliseconds kShortest{kWakes * 8};  // twice the rate of 16 ms pauses
  Input input(Medium::pipe, "typed", true);
  ASSERT_EQ(::fcntl(input.ProgramEnd(), F_SETFL, O_NONBLOCK), 0);
  const Descriptor output = OpenPath("/dev/null", O_WRONLY);
  const auto child = Start(input.ProgramEnd(), output.Get(), {},
                           {"--refuse", "poll:ENOSYS", "--refuse", "select:EPERM"});
  ASSERT_TRUE(input.AwaitTaken()) << "the program never read its input";
  ASSERT_TRUE(child->AwaitAsleep()) << "the program does not sleep in its wait";
  ASSERT_TRUE(child->Sleeps()) << "this system does not tell how often a process sleeps";
  if (child->Traced()) {
    GTEST_SKIP() << "this cannot judge under a tracer: each of its stops counts as a wake";
  }
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(child->AwaitSleeps(kWakes)) << "the program stopped waking in its wait";
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(child->Running()) << "the program did not wait for Enter";
  input.Write("\nrest");
  EXPECT_EQ(child->WaitFor(), 0);
  EXPECT_EQ(input.Rest(), "rest");
  EXPECT_GE(took, kShortest) << "the pauses are too short: the wait spins";
}

// A call that only tells what a standard stream is (fstat, fcntl) is refused on both: the program
// goes on, and the writes and reads tell whether the streams work.
class RefusedProbe : public testing::TestWithParam<std::tuple<const char*, NamedError>> {};

TEST_P(RefusedProbe, LeavesTheRunWhole) {
  RUNS_WITH(Need::thisMachinesCalls);
  SKIP_WITHOUT_SANDBOX();
  const auto& [call, error] = GetParam();
  Input input(Medium::pipe, "typed\nrest");
  const Outcome outcome =
      RunToEnd(input.ProgramEnd(), {}, {"--refuse", std::string(call) + ":" + error.name});
  EXPECT_TRUE(EndedWith(outcome, 0));
  EXPECT_TRUE(IsTranscript(outcome.output));
  EXPECT_EQ(input.Rest(), "rest");
}

INSTANTIATE_TEST_SUITE_P(Calls, RefusedProbe,
                         testing::Combine(testing::Values("fstat", "fcntl"),
                                          testing::ValuesIn(kRefusalErrors)),
                         [](const auto& testInfo) {
                           return std::string(std::get<0>(testInfo.param)) + "_" +
                                  std::get<1>(testInfo.param).name;
                         });

// Another process reads the same pipe while the program reads it a byte at a time (tee refused):
// what that reader takes changes no step of the program's, which still takes one byte a read.
TEST(SecondReader, LeavesTheByteReaderExact) {
  // Under qemu-user the launcher would trace the emulator's reads, not the program's.
  RUNS_WITH(Need::thisMachinesCalls | Need::nativeRun);
  SKIP_WITHOUT_SANDBOX();
  Input input(Medium::pipe, "typed\nrest of the input");
  const Outcome outcome = RunToEnd(input.ProgramEnd(), {.environment = {kNoLeakCheck}},
                                   {"--refuse", "tee:ENOSYS", "--second-reader", "2"});
  EXPECT_TRUE(EndedWith(outcome, 0));
  EXPECT_EQ(input.Rest(), "rest of the input");
}

#endif  // __linux__

}  // namespace
