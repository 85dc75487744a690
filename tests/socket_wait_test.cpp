// The wait for Enter on sockets that answer as only sockets do: a reset or a refusal from the
// network, urgent data, a peek offset or a low-water mark that an earlier reader left, each before
// the program starts and while it waits.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "program_under_test.h"
#include "test_streams.h"
#include "transcript.h"

namespace {

constexpr unsigned kWait = 0x0D;

/// Long enough for a waiting program to end once what ends its wait has come.
constexpr std::chrono::milliseconds kEndLimit{5'000};

/// When a test's input, or its fault, reaches the program.
enum class Arrival { beforeTheStart, duringTheWait };

const char* NameOf(Arrival arrival) {
  return arrival == Arrival::beforeTheStart ? "BeforeTheStart" : "DuringTheWait";
}

/// The program, started with `input` as standard input and a raw terminal as standard output,
/// and the terminal's screen as far as the prompt once it stands there: the program is waiting.
struct WaitingProgram {
  Terminal terminal = OpenRawTerminal();
  std::unique_ptr<Child> child;
  std::string shown;
  std::string more;  ///< what the screen showed after the prompt when it was read

  explicit WaitingProgram(int input) : child(Start(input, terminal.screen.Get())) {
    shown = ReadUntil(terminal.controller.Get(), kPromptLine, kRunLimit);
    if (const std::size_t end = shown.find(kPromptLine); end != std::string::npos) {
      more = shown.substr(end + kPromptLine.size());
      shown.resize(end + kPromptLine.size());
    }
  }

  /// What the program wrote after the prompt, up to `ending`; call once it has ended.
  std::string ShownAfterThePrompt(std::string_view ending) const {
    if (more.find(ending) != std::string::npos) {
      return more;
    }
    return more + ReadUntil(terminal.controller.Get(), ending, std::chrono::milliseconds(500));
  }
};

/// A connected pair of stream sockets: TCP on the loopback interface, or Unix.
PipeEnds StreamPair(bool tcp) {
  return tcp ? MakeTcpPair() : MakeSocketPair(SOCK_STREAM);
}

/// Waits at most kRunLimit until `fd` shows `events`; whether it did.
bool AwaitEvents(int fd, short events) {
  pollfd watched{fd, events, 0};
  return ::poll(&watched, 1, static_cast<int>(kRunLimit.count())) == 1 &&
         (watched.revents & events) != 0;
}

/// A UDP socket connected to a loopback port where nothing listens: the first datagram it sends
/// comes back as ICMP port unreachable, which the socket holds as ECONNREFUSED.
Descriptor UdpToNowhere() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  auto* const named = reinterpret_cast<sockaddr*>(&address);
  {
    const Descriptor gone(::socket(AF_INET, SOCK_DGRAM, 0));
    if (::bind(gone.Get(), named, size) != 0 || ::getsockname(gone.Get(), named, &size) != 0) {
      return Descriptor();
    }
  }
  Descriptor socket(::socket(AF_INET, SOCK_DGRAM, 0));
  if (::connect(socket.Get(), named, size) != 0) {
    return Descriptor();
  }
  return socket;
}

// The peer's answer is an error that a byte reader's read would report: the program reports it
// too, after the whole transcript, and never takes it for the end of input.
enum class Fault {
  tcpReset,           ///< the TCP peer resets the connection
  unixReset,          ///< the Unix peer closes with bytes it has not read
  udpPortUnreachable  ///< ICMP port unreachable answers a datagram
};

const char* NameOf(Fault fault) {
  switch (fault) {
    case Fault::tcpReset:
      return "TcpReset";
    case Fault::unixReset:
      return "UnixReset";
    case Fault::udpPortUnreachable:
      return "UdpPortUnreachable";
  }
  return "Unknown";
}

/// Standard input on which `fault` can be caused, and the means to cause it.
class FaultySocket {
 public:
  explicit FaultySocket(Fault fault) : fault_(fault) {
    if (fault == Fault::udpPortUnreachable) {
      ends_.read = UdpToNowhere();
    } else {
      ends_ = StreamPair(fault == Fault::tcpReset);
    }
  }

  int ProgramEnd() const { return ends_.read.Get(); }

  /// Causes the fault and, before the start, waits until the program's end has it; whether it
  /// does. During the wait the program itself takes a pending error as soon as it comes, so that
  /// no one else may see it.
  bool Cause(Arrival arrival) {
    switch (fault_) {
      case Fault::tcpReset: {
        const linger now{1, 0};
        ::setsockopt(ends_.write.Get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        break;
      }
      case Fault::unixReset:
        WriteAll(ends_.read.Get(), "unread");
        break;
      case Fault::udpPortUnreachable:
        return ::send(ProgramEnd(), "x", 1, 0) == 1 &&
               (arrival == Arrival::duringTheWait || AwaitEvents(ProgramEnd(), POLLERR));
    }
    ends_.write.Reset();
    return AwaitEvents(ProgramEnd(), POLLERR | POLLHUP);
  }

 private:
  Fault fault_;
  PipeEnds ends_;
};

class PeerError : public testing::TestWithParam<std::tuple<Fault, Arrival>> {};

TEST_P(PeerError, IsReportedAsTheReadWouldReportIt) {
  SKIP_UNDER_WINE("a socket reaches a Windows program as a pipe");
  const auto& [fault, arrival] = GetParam();
  const int errorNumber =
      ErrorNumberOfProgram(fault == Fault::udpPortUnreachable ? ECONNREFUSED : ECONNRESET);
  FaultySocket input(fault);
  ASSERT_GE(input.ProgramEnd(), 0) << "no such socket here";
  if (arrival == Arrival::beforeTheStart) {
    ASSERT_TRUE(input.Cause(arrival)) << "the fault did not come";
  }
  const WaitingProgram program(input.ProgramEnd());
  ASSERT_TRUE(IsTranscript(program.shown));
  if (arrival == Arrival::duringTheWait) {
    ASSERT_TRUE(program.child->Running()) << "the program did not wait";
    ASSERT_TRUE(input.Cause(arrival)) << "the fault did not come";
  }
  EXPECT_EQ(program.child->WaitFor(kEndLimit), errorNumber);
  program.child->Kill();
  const std::string report = Report(errorNumber, kWait);
  EXPECT_EQ(program.ShownAfterThePrompt(report), report);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PeerError,
    testing::Combine(testing::Values(Fault::tcpReset, Fault::unixReset, Fault::udpPortUnreachable),
                     testing::Values(Arrival::beforeTheStart, Arrival::duringTheWait)),
    [](const auto& testInfo) {
      return std::string(NameOf(std::get<0>(testInfo.param))) + "_" +
             NameOf(std::get<1>(testInfo.param));
    });

// Urgent data: without SO_OOBINLINE its byte is not in the stream at all, with it the byte is an
// ordinary one; either way a reader's steps stop at its mark. The wait takes the line around it,
// and leaves the rest.
struct UrgentCase {
  const char* name;
  std::string before;  ///< sent before the urgent byte
  char urgent;
  std::string after;  ///< sent after it, the line end and "rest" among it
};

class UrgentData : public testing::TestWithParam<std::tuple<UrgentCase, bool, Arrival>> {};

TEST_P(UrgentData, LeavesTheRest) {
  SKIP_UNDER_WINE("a socket reaches a Windows program as a pipe");
  const UrgentCase& c = std::get<0>(GetParam());
  const bool outOfBandInline = std::get<1>(GetParam());
  const Arrival arrival = std::get<2>(GetParam());
  PipeEnds tcp = MakeTcpPair();
  const int on = outOfBandInline ? 1 : 0;
  ASSERT_EQ(::setsockopt(tcp.read.Get(), SOL_SOCKET, SO_OOBINLINE, &on, sizeof on), 0);
  const auto send = [&] {
    WriteAll(tcp.write.Get(), c.before);
    ASSERT_EQ(::send(tcp.write.Get(), &c.urgent, 1, MSG_OOB), 1);
    WriteAll(tcp.write.Get(), c.after);
  };
  if (arrival == Arrival::beforeTheStart) {
    send();
  }
  const WaitingProgram program(tcp.read.Get());
  if (arrival == Arrival::duringTheWait) {
    ASSERT_TRUE(program.child->Running()) << "the program did not wait";
    send();
  }
  EXPECT_TRUE(EndsWith(*program.child, 0));
  ::shutdown(tcp.write.Get(), SHUT_WR);
  EXPECT_EQ(ReadToEnd(tcp.read.Get()), "rest");
}

INSTANTIATE_TEST_SUITE_P(
    Marks, UrgentData,
    testing::Combine(testing::Values(UrgentCase{"BeforeTheLine", "", '!', "typed\nrest"},
                                     UrgentCase{"InsideTheLine", "ty", 'p', "ed\nrest"},
                                     UrgentCase{"JustBeforeTheLineEnd", "typed", '!', "\nrest"}),
                     testing::Bool(),
                     testing::Values(Arrival::beforeTheStart, Arrival::duringTheWait)),
    [](const auto& testInfo) {
      return std::string(std::get<0>(testInfo.param).name) +
             (std::get<1>(testInfo.param) ? "_Inline_" : "_OutOfBand_") +
             NameOf(std::get<2>(testInfo.param));
    });

// An earlier reader left the socket's peek offset set, so that a peek would start past the next
// byte: the wait takes exactly its line all the same, and the option stays set.
class PeekOffset : public testing::TestWithParam<std::tuple<bool, Arrival>> {};

TEST_P(PeekOffset, DoesNotMoveTheLine) {
  SKIP_UNDER_WINE("a socket reaches a Windows program as a pipe");
  const auto& [tcp, arrival] = GetParam();
  PipeEnds sockets = StreamPair(tcp);
  const int offset = 2;
  if (::setsockopt(sockets.read.Get(), SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset) != 0) {
    GTEST_SKIP() << "this system has no peek offset for this socket: " << std::strerror(errno);
  }
  if (arrival == Arrival::beforeTheStart) {
    WriteAll(sockets.write.Get(), "typed\nrest");
  }
  const WaitingProgram program(sockets.read.Get());
  if (arrival == Arrival::duringTheWait) {
    ASSERT_TRUE(program.child->Running()) << "the program did not wait";
    WriteAll(sockets.write.Get(), "ty");
    ASSERT_TRUE(AwaitTaken(sockets.write.Get())) << "the program never took its input";
    WriteAll(sockets.write.Get(), "ped\nrest");
  }
  EXPECT_EQ(program.child->WaitFor(kEndLimit), 0);
  int left = -1;
  socklen_t size = sizeof left;
  ASSERT_EQ(::getsockopt(sockets.read.Get(), SOL_SOCKET, SO_PEEK_OFF, &left, &size), 0);
  EXPECT_GE(left, 0) << "the program turned the caller's peek offset off";
  const int off = -1;
  ::setsockopt(sockets.read.Get(), SOL_SOCKET, SO_PEEK_OFF, &off, sizeof off);
  ::shutdown(sockets.write.Get(), SHUT_WR);
  EXPECT_EQ(ReadToEnd(sockets.read.Get()), "rest");
}

INSTANTIATE_TEST_SUITE_P(Sockets, PeekOffset,
                         testing::Combine(testing::Bool(), testing::Values(Arrival::beforeTheStart,
                                                                           Arrival::duringTheWait)),
                         [](const auto& testInfo) {
                           return std::string(std::get<0>(testInfo.param) ? "Tcp_" : "Unix_") +
                                  NameOf(std::get<1>(testInfo.param));
                         });

// A stream socket whose low-water mark is above the line: the system wakes a waiting reader only
// once that many bytes have come, but the wait ends soon after the line end arrives, and does not
// spin meanwhile.
class LowWaterMark : public testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(LowWaterMark, DoesNotHoldTheWaitUp) {
  SKIP_UNDER_WINE("a socket reaches a Windows program as a pipe");
  const auto& [tcp, nonBlocking] = GetParam();
  PipeEnds sockets = StreamPair(tcp);
  const int mark = 1000;
  ASSERT_EQ(::setsockopt(sockets.read.Get(), SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark), 0);
  if (nonBlocking) {
    ASSERT_EQ(::fcntl(sockets.read.Get(), F_SETFL, O_NONBLOCK), 0);
  }
  WriteAll(sockets.write.Get(), "ty");
  const WaitingProgram program(sockets.read.Get());
  ASSERT_TRUE(IsTranscript(program.shown));
  ASSERT_TRUE(AwaitTaken(sockets.write.Get())) << "the program never took its input";
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(program.child->Running()) << "the program did not wait for Enter";

  WriteAll(sockets.write.Get(), "ped\nrest");
  EXPECT_EQ(program.child->WaitFor(kEndLimit), 0) << "the low-water mark held the wait up";
  if (!Emulated()) {
    EXPECT_LT(program.child->ProcessorTime(), std::chrono::milliseconds(100));
  }
  program.child->Kill();
  ::shutdown(sockets.write.Get(), SHUT_WR);
  const int one = 1;
  ::setsockopt(sockets.read.Get(), SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  EXPECT_EQ(ReadToEnd(sockets.read.Get()), "rest");
}

INSTANTIATE_TEST_SUITE_P(Sockets, LowWaterMark, testing::Combine(testing::Bool(), testing::Bool()),
                         [](const auto& testInfo) {
                           return std::string(std::get<0>(testInfo.param) ? "Tcp" : "Unix") +
                                  (std::get<1>(testInfo.param) ? "_NonBlocking" : "_Blocking");
                         });

}  // namespace
