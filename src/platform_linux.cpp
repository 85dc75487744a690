// Linux's own ways of reading standard input, beside those of every POSIX system
// (platform_posix.cpp):
//
//   path           standard input                look              consume          fallback
//   pipe           a pipe or FIFO                tee, read a copy  splice away      (below)
//   splicedBytes   the same in packet mode,      splice 1, read    -                packets
//                  its tee refused
//   unixStream     a Unix stream socket          recv(MSG_PEEK)    splice away      bytes
//   tcpStream      a TCP socket                  recv(MSG_PEEK)    recv(MSG_TRUNC)  bytes
//   sizedMessages  a datagram or packet socket   size, read whole  -                messages
//   packets        a pipe showing packet mode    read PIPE_BUF     -                -
//
// A splice takes exactly the bytes it is asked for, even of a packet, which a read would take
// whole: so a pipe whose reading end shows packet mode (O_DIRECT), and whose tee is refused, is
// spliced a byte at a time into the look pipe, whatever its writes were; it is read in packets only
// where no look pipe can be had, its reading end's mode being the one sign there is then. Any
// other pipe whose tee is refused, or that has no look pipe, is read a byte at a time. A socket
// whose peek offset (SO_PEEK_OFF) an earlier reader left set is never peeked at: a stream is read
// a byte at a time, messages whole as they come. A socket whose type the system does not tell is
// known by its protocol's name.
//
// A long line that fills the caller's pipe widens it to a look's size while the line is waited
// for, so that it takes fewer steps; the pipe is put back as it was in every ending the program
// sees: its exit, and SIGINT, SIGTERM, SIGHUP and SIGQUIT, after which it ends by that signal.
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "platform_posix.h"

namespace platform {
namespace {

/// A pipe of the program's own, made at the first need: tee(2) duplicates into it what a pipe on
/// standard input holds, and bytes taken off a socket pass through it on their way to the sink.
struct LookPipe {
  std::array<int, 2> ends{-1, -1};
  std::size_t room = 0;  ///< the most it takes in one step
  bool tried = false;
};

/// The state of Linux's own paths, beside the wait's.
struct LinuxWait {
  LookPipe lookPipe;
  /// Where taken bytes go without being copied out of the system; -1 where there is none, and
  /// they are read instead.
  int sink = -1;
  /// The reading end of a pipe of the program's own whose writer is gone, on which a refused tee
  /// or splice is proven: each that the system allows answers at once that the pipe has ended.
  int provingPipe = -1;
  bool provingPipeTried = false;
  /// Whether standard input's reading end shows packet mode.
  bool showsPackets = false;
  /// The room of the caller's pipe where the last look filled it, so that a look after it widens
  /// the pipe; 0 where it did not.
  std::size_t filledCallersPipe = 0;
  /// The room that the caller's pipe had before a long line widened it; 0 while it has not.
  std::size_t callersPipeRoom = 0;
};
LinuxWait linuxWait;

/// The signals whose default ends the program, after which the caller's pipe is put back.
constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

ssize_t Tee(int from, int to, std::size_t size) {
  return ::tee(from, to, size, 0);
}

ssize_t Splice(int from, int to, std::size_t size) {
  return ::splice(from, nullptr, to, nullptr, size, 0);
}

/// How many bytes the pipe `fd` holds at most; 0 where the system does not tell.
std::size_t PipeRoom(int fd) {
  const int room = ::fcntl(fd, F_GETPIPE_SZ);
  return room > 0 ? static_cast<std::size_t>(room) : 0;
}

/// Gives the pipe `fd` room for `room` bytes, where the system allows it; a narrower pipe only
/// takes more steps.
void SetPipeRoom(int fd, std::size_t room) {
  (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(room));
}

/// /dev/null, opened so that it cannot block, and only if it is the device itself: what goes
/// there must go nowhere. -1 where it cannot be had.
[[nodiscard]] int OpenSink() {
  const int fd = ::open("/dev/null", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat status {};
  if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) &&
      status.st_rdev == makedev(1, 3)) {
    return fd;
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return -1;
}

/// Makes the look pipe and opens the sink, once; whether the look pipe is there.
[[nodiscard]] bool OpenLookPipe() {
  LookPipe& pipe = linuxWait.lookPipe;
  if (!pipe.tried) {
    pipe.tried = true;
    if (::pipe2(pipe.ends.data(), O_CLOEXEC) == 0) {
      // As wide as a look, so that a look of a socket is taken in one step.
      if (PipeRoom(pipe.ends[1]) < kLookSize) {
        SetPipeRoom(pipe.ends[1], kLookSize);
      }
      pipe.room = std::clamp(PipeRoom(pipe.ends[1]), std::size_t{4096}, kLookSize);
      linuxWait.sink = OpenSink();
    }
  }
  return pipe.ends[0] >= 0;
}

/// Whether `call`, a tee or splice made the same way as the one that failed on standard input, is
/// refused on the proving pipe too. Where no proving pipe can be had, it counts as refused: a
/// pipe's errors stay, so that the fallback meets them again.
template <typename Call>
[[nodiscard]] bool RefusedOnOwnPipe(Call call) {
  if (!linuxWait.provingPipeTried) {
    linuxWait.provingPipeTried = true;
    std::array<int, 2> ends{-1, -1};
    if (::pipe2(ends.data(), O_CLOEXEC) == 0) {
      ::close(ends[1]);
      linuxWait.provingPipe = ends[0];
    }
  }
  return linuxWait.provingPipe < 0 || (call(linuxWait.provingPipe) < 0 && MayBeRefusal(errno));
}

/// Whether `call`, made the same way as the one that failed on standard input, is refused on a
/// descriptor of the program's own of standard input's kind: a pipe or a socket.
template <typename Call>
[[nodiscard]] bool RefusedOnOwn(WaitState& state, Call call) {
  const bool fromPipe =
      state.route.first == InputPath::pipe || state.route.first == InputPath::splicedBytes;
  return fromPipe ? RefusedOnOwnPipe(call) : RefusedOnOwnSocket(state, call);
}

/// `call`, a fast call on a descriptor, made on standard input and repeated as Retry repeats it;
/// `count` becomes what it returned. A code that may mean a refusal is proven by the same call on
/// a descriptor of the program's own of standard input's kind.
template <typename Call>
[[nodiscard]] Step FastCall(WaitState& state, Call call, std::size_t& count) {
  return Step::OfFastCall(Retry(
                              STDIN_FILENO, false, [&] { return call(STDIN_FILENO); }, count),
                          [&] { return RefusedOnOwn(state, call); });
}

/// Puts the caller's pipe back, then ends the program by `signal`, whose default the handler's
/// start has brought back.
extern "C" void PutBackAndEnd(int signal) {
  SetPipeRoom(STDIN_FILENO, linuxWait.callersPipeRoom);
  (void)::raise(signal);  // delivered once the handler returns
}

/// Widens the caller's pipe, of `room` bytes, to a look's size, and puts it back after each ending
/// signal whose default ends the program.
void WidenCallersPipe(std::size_t room) {
  linuxWait.callersPipeRoom = room;
  struct sigaction putBack {};
  putBack.sa_handler = PutBackAndEnd;
  putBack.sa_flags = static_cast<int>(SA_RESETHAND);
  for (const int signal : kEndingSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      (void)::sigaction(signal, &putBack, nullptr);
    }
  }
  SetPipeRoom(STDIN_FILENO, kLookSize);
}

/// Empties the look pipe of the `count` bytes it holds: into the sink, or by reading them where
/// the system refuses the sink.
[[nodiscard]] Step DrainLookPipe(WaitState& state, std::size_t count) {
  const int lookEnd = linuxWait.lookPipe.ends[0];
  while (count > 0) {
    std::size_t drained = 0;
    Step step = Step::Refused();
    if (linuxWait.sink >= 0) {
      // Made on the program's own descriptors, the call is its own proof.
      step = Step::OfFastCall(
          Retry(
              lookEnd, false, [&] { return Splice(lookEnd, linuxWait.sink, count); }, drained),
          [] { return true; });
    }
    if (step.IsRefused()) {
      if (linuxWait.sink >= 0) {
        ::close(linuxWait.sink);
        linuxWait.sink = -1;
      }
      const std::size_t size = std::min(count, state.lookBuffer.size());
      step = Step::Of(ReadOnceFrom(lookEnd, std::span(state.lookBuffer).first(size), drained));
    }
    if (!step.IsDone()) {
      return step;
    }
    if (drained == 0) {
      return Step::Of(EIO);  // the look pipe holds what it was given
    }
    count -= drained;
  }
  return Step::Done();
}

// Each path's rules (the table at the top of this file).

/// A pipe: duplicated into the look pipe and read there.
[[nodiscard]] Step LookIntoPipe(WaitState& state) {
  if (!OpenLookPipe()) {
    return Step::Refused();  // no descriptor left for it: packets or bytes
  }
  if (linuxWait.filledCallersPipe != 0) {
    WidenCallersPipe(linuxWait.filledCallersPipe);  // the line goes on past a full pipe
  }
  const int into = linuxWait.lookPipe.ends[1];
  const std::size_t size = linuxWait.lookPipe.room;
  std::size_t count = 0;
  const Step step = FastCall(
      state, [&](int from) { return Tee(from, into, size); }, count);
  if (step.IsRefused() && linuxWait.showsPackets) {
    state.route.fallback = InputPath::splicedBytes;
  }
  if (!step.IsDone()) {
    return step;
  }
  const bool filled =
      linuxWait.callersPipeRoom == 0 && count < kLookSize && count == PipeRoom(STDIN_FILENO);
  linuxWait.filledCallersPipe = filled ? count : 0;
  const std::span<char> teed = std::span(state.lookBuffer).first(std::min(count, kLookSize));
  state.look = {teed, 0};
  return Step::Of(ReadAllFrom(linuxWait.lookPipe.ends[0], teed));
}

/// A pipe in packet mode whose tee is refused: a byte at a time, spliced into the look pipe and
/// read there.
[[nodiscard]] Step LookAtSplicedByte(WaitState& state) {
  const int into = linuxWait.lookPipe.ends[1];
  std::size_t moved = 0;
  const Step step = FastCall(
      state, [&](int from) { return Splice(from, into, 1); }, moved);
  if (step.IsRefused()) {
    state.route.fallback = InputPath::packets;
  }
  if (!step.IsDone() || moved == 0) {
    return step;  // a failure, a refusal, or the end of input
  }
  const std::span<char> byte = std::span(state.lookBuffer).first(1);
  state.look = {byte, 1};
  return Step::Of(ReadAllFrom(linuxWait.lookPipe.ends[0], byte));
}

/// Takes the shown bytes up to `count` off standard input without copying them: `straight` into
/// the sink (from a pipe), or through the look pipe, which is then drained.
[[nodiscard]] Step SpliceAway(WaitState& state, std::size_t count, bool straight) {
  Look& shown = state.look;
  while (shown.taken < count) {
    if (!straight && !OpenLookPipe()) {
      return TakeByReading(state, count);
    }
    const std::size_t wanted = count - shown.taken;
    const int into = straight ? linuxWait.sink : linuxWait.lookPipe.ends[1];
    const std::size_t step = straight ? wanted : std::min(wanted, linuxWait.lookPipe.room);
    std::size_t moved = 0;
    const Step spliced = FastCall(
        state, [&](int from) { return Splice(from, into, step); }, moved);
    if (!spliced.IsDone()) {
      return spliced;
    }
    if (moved == 0) {
      // Shown bytes that will not splice (a socket's urgent mark stops it) are read.
      return TakeByReading(state, count);
    }
    shown.taken += moved;
    if (!straight) {
      if (const Step drained = DrainLookPipe(state, moved); !drained.IsDone()) {
        return drained;
      }
    }
  }
  return Step::Done();
}

[[nodiscard]] Step TakeFromPipe(WaitState& state, std::size_t count) {
  return SpliceAway(state, count, linuxWait.sink >= 0);
}

[[nodiscard]] Step TakeFromUnixStream(WaitState& state, std::size_t count) {
  return SpliceAway(state, count, false);
}

/// Drops the shown bytes up to `count` from a TCP stream, without copying them.
[[nodiscard]] Step DropFromTcpStream(WaitState& state, std::size_t count) {
  Look& shown = state.look;
  while (shown.taken < count) {
    const std::size_t wanted = count - shown.taken;
    std::size_t dropped = 0;
    const Step step = FastCall(
        state, [&](int fd) { return ::recv(fd, nullptr, wanted, MSG_TRUNC); }, dropped);
    if (!step.IsDone()) {
      return step;
    }
    if (dropped == 0) {
      return TakeByReading(state, count);
    }
    shown.taken += dropped;
  }
  return Step::Done();
}

/// A datagram or a sequenced packet, its size told first: read whole, whatever its size. An
/// empty message reads as the end of input, as it does to any reader.
[[nodiscard]] Step LookAtSizedMessage(WaitState& state) {
  std::size_t told = 0;
  const Step sized = FastCall(
      state, [](int fd) { return ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC); }, told);
  if (!sized.IsDone()) {
    return sized;
  }
  return TakeInto(state, RoomForMessage(state, told));
}

/// A pipe in packet mode: a packet at a time, which a read takes whole and never more of.
[[nodiscard]] Step LookAtPacket(WaitState& state) {
  return TakeInto(state, std::span(state.lookBuffer).first(PIPE_BUF));
}

/// Whether a peek would not start at the socket's next byte: an earlier reader left its peek
/// offset set (a socket that has none cannot have it set).
bool PeekOffsetMayBeSet() {
  return SocketOption(SOL_SOCKET, SO_PEEK_OFF).value_or(-1) >= 0;
}

/// The name of the protocol of the socket `fd`; empty where the system does not tell.
std::string_view ProtocolName(int fd, std::array<char, 32>& room) {
  room.fill('\0');
  // The name comes with its terminating zero byte, which the room's last byte keeps in any case.
  return ::fgetxattr(fd, "system.sockprotoname", room.data(), room.size() - 1) > 0
             ? std::string_view(room.data())
             : std::string_view();
}

/// Whether the socket on standard input, whose type the system does not tell, keeps the bounds of
/// its messages, by its protocol's name.
bool KeepsMessageBoundsByName() {
  std::array<char, 32> room{};
  const std::string_view protocol = ProtocolName(STDIN_FILENO, room);
  if (protocol == "UNIX") {
    // A Unix datagram or packet socket, where a Unix stream has a name of its own; an older
    // kernel names a Unix stream so too.
    const int stream = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::array<char, 32> streamRoom{};
    const std::string_view streams = stream >= 0 ? ProtocolName(stream, streamRoom) : "";
    const bool streamsNamedApart = !streams.empty() && streams != "UNIX";
    if (stream >= 0) {
      ::close(stream);
    }
    return streamsNamedApart;
  }
  constexpr std::array<std::string_view, 8> kMessageProtocols = {
      "UDP", "UDPv6", "UDP-Lite", "UDPLITEv6", "PING", "PINGv6", "RAW", "RAWv6"};
  return std::ranges::find(kMessageProtocols, protocol) != kMessageProtocols.end();
}

/// The route for the socket on standard input, whose type the generic route tells: a stream, a
/// socket of messages, or one of a type the system does not tell (bytes).
Route<InputPath> SocketRoute(Route<InputPath> generic) {
  if (generic.first == InputPath::bytes) {
    return KeepsMessageBoundsByName() ? Route<InputPath>{InputPath::messages, InputPath::messages}
                                      : generic;
  }
  if (generic.first == InputPath::messages) {
    return {PeekOffsetMayBeSet() ? InputPath::messages : InputPath::sizedMessages,
            InputPath::messages};
  }
  if (PeekOffsetMayBeSet()) {
    return {InputPath::bytes, InputPath::bytes};
  }
  if (SocketOption(SOL_SOCKET, SO_PROTOCOL) == IPPROTO_TCP) {
    return {InputPath::tcpStream, InputPath::bytes};
  }
  return {InputPath::unixStream, InputPath::bytes};
}

}  // namespace

Route<InputPath> SystemRouteFor(const struct stat& status, int flags, Route<InputPath> generic) {
  if (S_ISFIFO(status.st_mode)) {
    linuxWait.showsPackets = flags != -1 && (flags & O_DIRECT) != 0;
    return {InputPath::pipe, linuxWait.showsPackets ? InputPath::packets : InputPath::bytes};
  }
  if (S_ISSOCK(status.st_mode)) {
    return SocketRoute(generic);
  }
  return generic;
}

Rules<WaitState> SystemRulesOf(InputPath path) {
  switch (path) {
    case InputPath::pipe:
      return {LookIntoPipe, TakeFromPipe};
    case InputPath::splicedBytes:
      return {LookAtSplicedByte, KeepWhole<WaitState>};
    case InputPath::unixStream:
      return {PeekIntoStream, TakeFromUnixStream};
    case InputPath::tcpStream:
      return {PeekIntoStream, DropFromTcpStream};
    case InputPath::sizedMessages:
      return {LookAtSizedMessage, KeepWhole<WaitState>};
    case InputPath::packets:
      return {LookAtPacket, KeepWhole<WaitState>};
    default:
      return {LookAtByte<WaitState>, KeepWhole<WaitState>};
  }
}

void PutBackInput() {
  if (linuxWait.callersPipeRoom != 0) {
    SetPipeRoom(STDIN_FILENO, linuxWait.callersPipeRoom);  // as it was, where what it holds fits
  }
}

}  // namespace platform
