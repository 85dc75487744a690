// The wait for Enter on sockets that answer as only sockets do: a reset or a refusal from the
// network, an ICMP error whose code reads like a sandbox's refusal, urgent data, a peek offset or
// a low-water mark that an earlier reader left, a type the system does not tell, each before the
// program starts and while it waits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "program_under_test.h"
#include "test_streams.h"
#include "transcript.h"

namespace {

constexpr unsigned kWait = 0x0D;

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

  explicit WaitingProgram(int input, const ChildOptions& options = {}, const Sandbox& sandbox = {})
      : child(Start(input, terminal.screen.Get(), options, sandbox)) {
    shown = ReadUntil(terminal.controller.Get(), kPromptLine);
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
    return more + ReadUntil(terminal.controller.Get(), ending);
  }
};

/// A connected pair of stream sockets: TCP on the loopback interface, or Unix.
PipeEnds StreamPair(bool tcp) {
  return tcp ? MakeTcpPair() : MakeSocketPair(SOCK_STREAM);
}

/// Waits until `fd` shows `events`, which the system gives it at once, at most StallLimit();
/// whether it did.
bool AwaitEvents(int fd, short events) {
  pollfd watched{fd, events, 0};
  return ::poll(&watched, 1, static_cast<int>(StallLimit().count())) == 1 &&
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
  RUNS_WITH(Need::posixStreams);  // a socket reaches a Windows program as a pipe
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
  EXPECT_EQ(program.child->WaitFor(), errorNumber);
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

/// A connected pair of sockets of `type` of `family` on the loopback interface, as MakeInetPair
/// makes it; none where this system has no such socket there.
PipeEnds InetPair(int family, int type) {
  try {
    return MakeInetPair(family, type);
  } catch (const std::system_error&) {
    return {};
  }
}

/// The Internet checksum of `bytes`.
std::uint16_t Checksum(const std::vector<unsigned char>& bytes) {
  std::uint32_t sum = 0;
  for (std::size_t at = 0; at < bytes.size(); at += 2) {
    sum +=
        static_cast<std::uint32_t>(bytes[at] << 8) + (at + 1 < bytes.size() ? bytes[at + 1] : 0U);
  }
  while (sum > 0xFFFF) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return htons(static_cast<std::uint16_t>(~sum & 0xFFFF));
}

template <typename Value>
void Append(std::vector<unsigned char>& bytes, const Value& value) {
  const auto* const first = reinterpret_cast<const unsigned char*>(&value);
  bytes.insert(bytes.end(), first, first + sizeof value);
}

/// The sequence number that the TCP socket `fd` sends next, read in repair mode; nothing where the
/// test may not repair a socket.
std::optional<std::uint32_t> NextSequence(int fd) {
  int on = TCP_REPAIR_ON;
  int queue = TCP_SEND_QUEUE;
  int off = TCP_REPAIR_OFF_NO_WP;
  std::uint32_t sequence = 0;
  socklen_t size = sizeof sequence;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) != 0) {
    return std::nullopt;
  }
  const bool read = ::setsockopt(fd, IPPROTO_TCP, TCP_REPAIR_QUEUE, &queue, sizeof queue) == 0 &&
                    ::getsockopt(fd, IPPROTO_TCP, TCP_QUEUE_SEQ, &sequence, &size) == 0;
  ::setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &off, sizeof off);
  return read ? std::optional(sequence) : std::nullopt;
}

/// An ICMP message, and where it goes.
struct IcmpMessage {
  std::vector<unsigned char> bytes;
  sockaddr_storage to{};
  socklen_t size = 0;
};

/// Makes, in `made`, the ICMP "destination unreachable" with `code` that a router on the way would
/// send back for a packet of the connected socket `fd`: sent, the socket holds its error. Made
/// before the program starts, since a TCP socket's sequence is read in repair mode, which must
/// not change the socket while the program reads it. Whether it was made; else why not.
testing::AssertionResult MakeUnreachable(int fd, std::uint8_t code, IcmpMessage& made) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t localSize = sizeof local;
  socklen_t remoteSize = sizeof remote;
  int type = 0;
  socklen_t typeSize = sizeof type;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0) {
    return testing::AssertionFailure() << "not a connected socket: " << std::strerror(errno);
  }
  const bool v6 = local.ss_family == AF_INET6;
  const auto protocol =
      static_cast<std::uint8_t>(type == SOCK_STREAM ? int{IPPROTO_TCP} : int{IPPROTO_UDP});
  // The first 8 bytes of the packet the error answers: its ports, then its sequence number (TCP),
  // or its length and checksum (UDP).
  std::vector<unsigned char> header;
  const auto& local4 = reinterpret_cast<const sockaddr_in&>(local);
  const auto& remote4 = reinterpret_cast<const sockaddr_in&>(remote);
  const auto& local6 = reinterpret_cast<const sockaddr_in6&>(local);
  const auto& remote6 = reinterpret_cast<const sockaddr_in6&>(remote);
  Append(header, v6 ? local6.sin6_port : local4.sin_port);
  Append(header, v6 ? remote6.sin6_port : remote4.sin_port);
  if (protocol == IPPROTO_TCP) {
    const std::optional<std::uint32_t> sequence = NextSequence(fd);
    if (!sequence) {
      return testing::AssertionFailure()
             << "the test may not read a TCP socket's sequence: " << std::strerror(errno);
    }
    Append(header, htonl(*sequence));
  } else {
    Append(header, htons(8));
    Append(header, std::uint16_t{0});
  }
  const auto unreachable =
      static_cast<std::uint8_t>(v6 ? int{ICMP6_DST_UNREACH} : int{ICMP_DEST_UNREACH});
  std::vector<unsigned char> message = {unreachable, code, 0, 0, 0, 0, 0, 0};
  if (v6) {
    const std::uint32_t version = htonl(6U << 28);
    Append(message, version);
    Append(message, htons(static_cast<std::uint16_t>(header.size())));
    message.insert(message.end(), {protocol, 64});
    Append(message, local6.sin6_addr);
    Append(message, remote6.sin6_addr);
  } else {
    std::vector<unsigned char> inner = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, protocol, 0, 0};
    inner[3] = static_cast<unsigned char>(20 + header.size());
    Append(inner, local4.sin_addr);
    Append(inner, remote4.sin_addr);
    const std::uint16_t innerSum = Checksum(inner);
    std::memcpy(&inner[10], &innerSum, sizeof innerSum);
    message.insert(message.end(), inner.begin(), inner.end());
  }
  message.insert(message.end(), header.begin(), header.end());
  if (!v6) {
    const std::uint16_t sum = Checksum(message);  // ICMPv6's the system fills in
    std::memcpy(&message[2], &sum, sizeof sum);
  }
  made.bytes = message;
  made.to = local;  // a raw socket's "port" is its protocol, the one it has
  made.size = localSize;
  reinterpret_cast<sockaddr_in&>(made.to).sin_port = 0;
  if (v6) {
    reinterpret_cast<sockaddr_in6&>(made.to).sin6_port = 0;
  }
  return testing::AssertionSuccess();
}

/// Sends `message` from a raw socket; whether it was sent, else why not.
testing::AssertionResult Send(const IcmpMessage& message) {
  const int family = message.to.ss_family;
  const Descriptor raw(::socket(family, SOCK_RAW | SOCK_CLOEXEC,
                                family == AF_INET6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP}));
  if (raw.Get() < 0) {
    return testing::AssertionFailure() << "no raw socket for the test: " << std::strerror(errno);
  }
  if (::sendto(raw.Get(), message.bytes.data(), message.bytes.size(), 0,
               reinterpret_cast<const sockaddr*>(&message.to),
               message.size) != static_cast<ssize_t>(message.bytes.size())) {
    return testing::AssertionFailure() << "the ICMP error was not sent: " << std::strerror(errno);
  }
  return testing::AssertionSuccess();
}

// An ICMP error whose code reads like a sandbox's refusal: the program's receive gives that code
// once, and the socket's error is gone after it. A byte reader's read fails with it at once; so
// does the wait, which never takes it for a refusal and waits on for ever.
struct NetworkError {
  const char* name;
  int family;
  int type;
  std::uint8_t code;    ///< of "destination unreachable"
  bool receivesErrors;  ///< IP_RECVERR or IPV6_RECVERR, without which this error is not given
  int error;            ///< what the socket then holds
};

void PrintTo(const NetworkError& c, std::ostream* os) {
  *os << c.name;
}

constexpr std::uint8_t kPolicyFailed = 5;  // ICMPv6's codes past those that the header names
constexpr std::uint8_t kRejectRoute = 6;

const NetworkError kNetworkErrors[] = {
    {"Udp6AdministrativelyProhibited", AF_INET6, SOCK_DGRAM, ICMP6_DST_UNREACH_ADMIN, false,
     EACCES},
    {"Udp6RejectRoute", AF_INET6, SOCK_DGRAM, kRejectRoute, false, EACCES},
    {"Udp6PolicyFailed", AF_INET6, SOCK_DGRAM, kPolicyFailed, true, EACCES},
    {"Udp4SourceRouteFailed", AF_INET, SOCK_DGRAM, ICMP_SR_FAILED, true, EOPNOTSUPP},
    {"Tcp6AdministrativelyProhibited", AF_INET6, SOCK_STREAM, ICMP6_DST_UNREACH_ADMIN, true,
     EACCES},
    {"Tcp4SourceRouteFailed", AF_INET, SOCK_STREAM, ICMP_SR_FAILED, true, EOPNOTSUPP},
};

/// What else stands around the error: nothing, a socket in non-blocking mode, a datagram
/// queued before it, no descriptor left to the program, or a socket whose name is not told
/// (getsockname refused), so that it cannot be told from a Unix one.
enum class Around { nothing, nonBlocking, queuedDatagram, noDescriptorLeft, unnamed };

const char* NameOf(Around around) {
  switch (around) {
    case Around::nothing:
      return "";
    case Around::nonBlocking:
      return "_NonBlocking";
    case Around::queuedDatagram:
      return "_BehindADatagram";
    case Around::noDescriptorLeft:
      return "_NoDescriptorLeft";
    case Around::unnamed:
      return "_Unnamed";
  }
  return "_Unknown";
}

using RefusalLikeCase = std::tuple<NetworkError, Around, Arrival>;

class RefusalLikeError : public testing::TestWithParam<RefusalLikeCase> {};

TEST_P(RefusalLikeError, IsReportedAsTheReadWouldReportIt) {
  const NetworkError& c = std::get<0>(GetParam());
  const Around around = std::get<1>(GetParam());
  const Arrival arrival = std::get<2>(GetParam());  // a lambda below takes it
  RUNS_WITH(Need::posixStreams |
            (around == Around::noDescriptorLeft
                 ? Need::thisMachinesCalls | Need::nativeRun | Need::startWithNoneSpare
             : around == Around::unnamed ? Need::thisMachinesCalls
                                         : Need::nothing));
  Sandbox sandbox;
  if (around == Around::noDescriptorLeft) {
    sandbox = WithFreeDescriptors(0);
  } else if (around == Around::unnamed) {
    sandbox = {"--refuse", "getsockname:EPERM"};
  }
  if (!sandbox.empty()) {
    SKIP_WITHOUT_SANDBOX(sandbox);
  }
  PipeEnds sockets = InetPair(c.family, c.type);
  if (sockets.read.Get() < 0) {
    GTEST_SKIP() << "no such socket on the loopback interface here: " << std::strerror(errno);
  }
  const int on = c.receivesErrors ? 1 : 0;
  ASSERT_EQ(c.family == AF_INET6
                ? ::setsockopt(sockets.read.Get(), IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on)
                : ::setsockopt(sockets.read.Get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on),
            0);
  if (around == Around::nonBlocking) {
    ASSERT_EQ(::fcntl(sockets.read.Get(), F_SETFL, O_NONBLOCK), 0);
  }
  IcmpMessage unreachable;
  if (const testing::AssertionResult made =
          MakeUnreachable(sockets.read.Get(), c.code, unreachable);
      !made) {
    if (!MATRIX_REPORT_REQUIRE_TOOLS) {
      GTEST_SKIP() << made.message();
    }
    FAIL() << made.message();
  }
  if (around == Around::queuedDatagram) {
    // A line of its own: taken for the input's, it would end the wait as a normal run.
    ASSERT_EQ(::send(sockets.write.Get(), "typed\n", 6, 0), 6);
  }
  const auto cause = [&] {
    const testing::AssertionResult sent = Send(unreachable);
    if (!sent && !MATRIX_REPORT_REQUIRE_TOOLS) {
      return sent;
    }
    EXPECT_TRUE(sent);
    return arrival == Arrival::duringTheWait || AwaitEvents(sockets.read.Get(), POLLERR)
               ? testing::AssertionSuccess()
               : testing::AssertionFailure() << "the socket never held the error";
  };
  if (arrival == Arrival::beforeTheStart) {
    if (const testing::AssertionResult caused = cause(); !caused) {
      GTEST_SKIP() << caused.message();
    }
  }
  const WaitingProgram program(sockets.read.Get(), {.environment = {kNoLeakCheck}}, sandbox);
  ASSERT_TRUE(IsTranscript(program.shown));
  if (arrival == Arrival::duringTheWait) {
    ASSERT_TRUE(program.child->AwaitAsleep()) << "the program does not sleep in its wait";
    if (const testing::AssertionResult caused = cause(); !caused) {
      GTEST_SKIP() << caused.message();
    }
  }
  const int errorNumber = ErrorNumberOfProgram(c.error);
  EXPECT_EQ(program.child->WaitFor(), errorNumber) << "the error was taken for a refusal";
  program.child->Kill();
  const std::string report = Report(errorNumber, kWait);
  EXPECT_EQ(program.ShownAfterThePrompt(report), report);
}

/// Every error as it comes before the start and during the wait; and what may stand around it
/// with a datagram socket's error and a stream's, UDP over IPv4 and TCP over IPv6. A datagram is
/// only a datagram socket's, and one sent during the wait the program takes before the error.
std::vector<RefusalLikeCase> RefusalLikeCases() {
  std::vector<RefusalLikeCase> cases;
  for (const NetworkError& c : kNetworkErrors) {
    const bool aroundToo = std::string_view(c.name) == "Udp4SourceRouteFailed" ||
                           std::string_view(c.name) == "Tcp6AdministrativelyProhibited";
    for (const Around around : {Around::nothing, Around::nonBlocking, Around::queuedDatagram,
                                Around::noDescriptorLeft, Around::unnamed}) {
      for (const Arrival arrival : {Arrival::beforeTheStart, Arrival::duringTheWait}) {
        if (around == Around::nothing ||
            (aroundToo && (around != Around::queuedDatagram ||
                           (c.type == SOCK_DGRAM && arrival == Arrival::beforeTheStart)))) {
          cases.emplace_back(c, around, arrival);
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, RefusalLikeError, testing::ValuesIn(RefusalLikeCases()),
                         [](const auto& testInfo) {
                           return std::string(std::get<0>(testInfo.param).name) +
                                  NameOf(std::get<1>(testInfo.param)) + "_" +
                                  NameOf(std::get<2>(testInfo.param));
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
  RUNS_WITH(Need::posixStreams);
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
// byte, or, at 0, would move it on: the wait takes exactly its line all the same, and the option
// stays set (each read moves it back, as it does for any reader: to 0 here).
class PeekOffset : public testing::TestWithParam<std::tuple<bool, int, Arrival>> {};

TEST_P(PeekOffset, DoesNotMoveTheLine) {
  RUNS_WITH(Need::posixStreams);
  const auto& [tcp, offset, arrival] = GetParam();
  PipeEnds sockets = StreamPair(tcp);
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
  EXPECT_EQ(program.child->WaitFor(), 0);
  int left = -1;
  socklen_t size = sizeof left;
  ASSERT_EQ(::getsockopt(sockets.read.Get(), SOL_SOCKET, SO_PEEK_OFF, &left, &size), 0);
  EXPECT_EQ(left, 0) << "the program changed the caller's peek offset";
  const int off = -1;
  ::setsockopt(sockets.read.Get(), SOL_SOCKET, SO_PEEK_OFF, &off, sizeof off);
  ::shutdown(sockets.write.Get(), SHUT_WR);
  EXPECT_EQ(ReadToEnd(sockets.read.Get()), "rest");
}

INSTANTIATE_TEST_SUITE_P(Sockets, PeekOffset,
                         testing::Combine(testing::Bool(), testing::Values(0, 1, 2),
                                          testing::Values(Arrival::beforeTheStart,
                                                          Arrival::duringTheWait)),
                         [](const auto& testInfo) {
                           return std::string(std::get<0>(testInfo.param) ? "Tcp" : "Unix") +
                                  "_Offset" + std::to_string(std::get<1>(testInfo.param)) + "_" +
                                  NameOf(std::get<2>(testInfo.param));
                         });

// An earlier reader left a message socket's peek offset set, past the length of the messages that
// come: a peek would skip them all. The wait reads each message whole, as it comes, and leaves the
// one after its line, and the offset set (each read moves it back, as it does for any reader).
class MessagePeekOffset
    : public testing::TestWithParam<std::tuple<MessageSocketKind, int, Arrival>> {};

TEST_P(MessagePeekOffset, SkipsNoMessage) {
  RUNS_WITH(Need::posixStreams);  // Windows has no message socket as a standard handle
  const auto& [kind, offset, arrival] = GetParam();
  PipeEnds sockets = MessagePair(kind);
  ASSERT_GE(sockets.read.Get(), 0) << "no such socket here";
  if (::setsockopt(sockets.read.Get(), SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset) != 0) {
    GTEST_SKIP() << "this system has no peek offset for this socket: " << std::strerror(errno);
  }
  const auto send = [&](std::string_view message) {
    ASSERT_EQ(::send(sockets.write.Get(), message.data(), message.size(), 0),
              static_cast<ssize_t>(message.size()));
  };
  if (arrival == Arrival::beforeTheStart) {
    send("ty");
    send("ped\n");
    send("next\n");
  }
  const WaitingProgram program(sockets.read.Get());
  if (arrival == Arrival::duringTheWait) {
    ASSERT_TRUE(program.child->Running()) << "the program did not wait";
    send("ty");
    send("ped\n");
    send("next\n");
  }
  EXPECT_EQ(program.child->WaitFor(), 0) << "a message was skipped";
  program.child->Kill();
  int left = -1;
  socklen_t size = sizeof left;
  ASSERT_EQ(::getsockopt(sockets.read.Get(), SOL_SOCKET, SO_PEEK_OFF, &left, &size), 0);
  EXPECT_GE(left, 0) << "the program turned the caller's peek offset off";
  ASSERT_EQ(::fcntl(sockets.read.Get(), F_SETFL, O_NONBLOCK), 0);
  char next[64];
  const ssize_t count = ::recv(sockets.read.Get(), next, sizeof next, 0);
  EXPECT_EQ(std::string(next, count > 0 ? static_cast<std::size_t>(count) : 0), "next\n");
}

const MessageSocketKind kMessageSocketKinds[] = {{"UnixDatagram", AF_UNIX, SOCK_DGRAM},
                                                 {"UnixSequencedPacket", AF_UNIX, SOCK_SEQPACKET},
                                                 {"Udp", AF_INET, SOCK_DGRAM},
                                                 {"Udp6", AF_INET6, SOCK_DGRAM}};

// Offsets: 0, where a peek still starts at the next byte but each peek moves it on; 1, the least
// that skips; and 8, past every message.
INSTANTIATE_TEST_SUITE_P(
    Sockets, MessagePeekOffset,
    testing::Combine(testing::ValuesIn(kMessageSocketKinds), testing::Values(0, 1, 8),
                     testing::Values(Arrival::beforeTheStart, Arrival::duringTheWait)),
    [](const auto& testInfo) {
      return std::string(std::get<0>(testInfo.param).name) + "_Offset" +
             std::to_string(std::get<1>(testInfo.param)) + "_" +
             NameOf(std::get<2>(testInfo.param));
    });

// A sandbox refuses getsockopt, so that the socket's type is not told: a message socket is still
// read a whole message at a time (a byte at a time would lose the rest of each), and a stream a
// byte at a time. A Unix socket is named "UNIX" whatever its type where the kernel is older than
// 5.15: it is read a whole message at a time where a stream socket of the program's own shows
// the kernel naming its streams apart, or, where no descriptor is left for one, where the
// kernel's release is 5.15 or later; else, a stream for all the program can tell, a byte at a
// time. The kernel tells its release as it is, as an older kernel's (2.6), or not at all.
enum class Release { told, older, unknown };

const char* NameOf(Release release) {
  switch (release) {
    case Release::told:
      return "";
    case Release::older:
      return "_OlderRelease";
    case Release::unknown:
      return "_ReleaseUnknown";
  }
  return "_Unknown";
}

class UntypedSocket : public testing::TestWithParam<std::tuple<MessageSocketKind, bool, Release>> {
};

TEST_P(UntypedSocket, IsReadAsItsKindKeepsItsBounds) {
  const auto& [kind, noDescriptorLeft, release] = GetParam();
  RUNS_WITH(Need::thisMachinesCalls |
            (noDescriptorLeft ? Need::nativeRun | Need::startWithNoneSpare : Need::nothing));
  Sandbox sandbox = {"--refuse", "getsockopt:EPERM"};
  if (noDescriptorLeft) {
    const Sandbox none = WithFreeDescriptors(0);
    sandbox.insert(sandbox.end(), none.begin(), none.end());
  }
  if (release == Release::older) {
    sandbox.emplace_back("--old-release");
  } else if (release == Release::unknown) {
    sandbox.insert(sandbox.end(), {"--refuse", "uname:EPERM"});
  }
  SKIP_WITHOUT_SANDBOX(sandbox);
  if (noDescriptorLeft) {
  }
  PipeEnds sockets = MessagePair(kind);
  ASSERT_GE(sockets.read.Get(), 0) << "no such socket here";
  // Read a whole message at a time, the wait leaves the second; a byte at a time, the third.
  for (const std::string_view message : {"typed\nrest", "\n", "next\n"}) {
    ASSERT_EQ(::send(sockets.write.Get(), message.data(), message.size(), 0),
              static_cast<ssize_t>(message.size()));
  }
  const Descriptor output = OpenPath("/dev/null", O_WRONLY);
  const auto child =
      Start(sockets.read.Get(), output.Get(), {.environment = {kNoLeakCheck}}, sandbox);
  EXPECT_EQ(child->WaitFor(), 0);
  child->Kill();
  ASSERT_EQ(::fcntl(sockets.read.Get(), F_SETFL, O_NONBLOCK), 0);
  char next[64];
  const ssize_t count = ::recv(sockets.read.Get(), next, sizeof next, 0);
  const std::string left(next, count > 0 ? static_cast<std::size_t>(count) : 0);
  const bool readWhole = kind.family != AF_UNIX || (release == Release::told || !noDescriptorLeft);
  if (kind.type == SOCK_STREAM) {
    EXPECT_EQ(left, "rest\nnext\n");
  } else {
    EXPECT_EQ(left, readWhole ? "\n" : "next\n")
        << (readWhole ? "read a byte at a time" : "read a whole message at a time");
  }
}

const MessageSocketKind kUnixMessageSockets[] = {{"UnixDatagram", AF_UNIX, SOCK_DGRAM},
                                                 {"UnixSequencedPacket", AF_UNIX, SOCK_SEQPACKET}};

std::string UntypedName(const testing::TestParamInfo<UntypedSocket::ParamType>& testInfo) {
  return std::string(std::get<0>(testInfo.param).name) +
         (std::get<1>(testInfo.param) ? "_NoDescriptorLeft" : "") +
         NameOf(std::get<2>(testInfo.param));
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, UntypedSocket,
    testing::Combine(testing::Values(kUnixMessageSockets[0], kUnixMessageSockets[1],
                                     MessageSocketKind{"Udp", AF_INET, SOCK_DGRAM},
                                     MessageSocketKind{"UnixStream", AF_UNIX, SOCK_STREAM},
                                     MessageSocketKind{"Tcp", AF_INET, SOCK_STREAM}),
                     testing::Bool(), testing::Values(Release::told)),
    UntypedName);

INSTANTIATE_TEST_SUITE_P(Releases, UntypedSocket,
                         testing::Combine(testing::ValuesIn(kUnixMessageSockets), testing::Bool(),
                                          testing::Values(Release::older, Release::unknown)),
                         UntypedName);

// A stream socket whose low-water mark is above the line: the system wakes a waiting reader only
// once that many bytes have come, but the wait ends soon after the line end arrives, and does not
// spin meanwhile.
class LowWaterMark : public testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(LowWaterMark, DoesNotHoldTheWaitUp) {
  RUNS_WITH(Need::posixStreams);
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
  ASSERT_TRUE(program.child->AwaitAsleep()) << "the program does not sleep in its wait";
  EXPECT_TRUE(program.child->IdlesFor(kIdleTime)) << "the program spins in its wait, or ended";

  WriteAll(sockets.write.Get(), "ped\nrest");
  EXPECT_EQ(program.child->WaitFor(), 0) << "the low-water mark held the wait up";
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

// The least low-water mark that holds a wait up, 2, beside the default, 1: a lone line end after
// the start, one byte, ends the wait at once, on a non-blocking socket too, where the system's
// wait for it would hold out for the mark.
class LoneLineEnd : public testing::TestWithParam<std::tuple<bool, int, bool>> {};

TEST_P(LoneLineEnd, EndsTheWaitWhateverTheMark) {
  RUNS_WITH(Need::posixStreams);
  const auto& [tcp, mark, nonBlocking] = GetParam();
  PipeEnds sockets = StreamPair(tcp);
  ASSERT_EQ(::setsockopt(sockets.read.Get(), SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark), 0);
  if (nonBlocking) {
    ASSERT_EQ(::fcntl(sockets.read.Get(), F_SETFL, O_NONBLOCK), 0);
  }
  const WaitingProgram program(sockets.read.Get());
  ASSERT_TRUE(IsTranscript(program.shown));
  ASSERT_TRUE(program.child->AwaitAsleep()) << "the program did not wait";
  WriteAll(sockets.write.Get(), "\n");
  EXPECT_EQ(program.child->WaitFor(), 0) << "the low-water mark held the wait up";
  program.child->Kill();
  WriteAll(sockets.write.Get(), "rest");
  ::shutdown(sockets.write.Get(), SHUT_WR);
  const int one = 1;
  ::setsockopt(sockets.read.Get(), SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  EXPECT_EQ(ReadToEnd(sockets.read.Get()), "rest");
}

INSTANTIATE_TEST_SUITE_P(Sockets, LoneLineEnd,
                         testing::Combine(testing::Bool(), testing::Values(1, 2), testing::Bool()),
                         [](const auto& testInfo) {
                           return std::string(std::get<0>(testInfo.param) ? "Tcp" : "Unix") +
                                  "_Mark" + std::to_string(std::get<1>(testInfo.param)) +
                                  (std::get<2>(testInfo.param) ? "_NonBlocking" : "_Blocking");
                         });

}  // namespace
