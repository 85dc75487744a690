// Linux's ways of reading standard input, its fast paths beside those of every POSIX system
// (platform_posix.cpp), and the wait's one state:
//
//   path           standard input                 look              consume          fallback
//   file           a file or block device         read a block      move back        bytes
//   pipe           a pipe or FIFO                 tee, read a copy  splice away      (below)
//   splicedBytes   the same in packet mode,       splice 1, read    -                packets
//                  its tee refused
//   unixStream     a Unix stream socket           recv(MSG_PEEK)    splice away      bytes
//   tcpStream      a TCP socket                   recv(MSG_PEEK)    recv(MSG_TRUNC)  bytes
//   sizedMessages  a datagram or packet socket    size, read whole  -                messages
//   messages       the same, its peek offset set  read a look       -                -
//   packets        a pipe showing packet mode     read PIPE_BUF     -                -
//   awaited        a raw terminal with VMIN 0     poll, read 1      -                -
//   bytes          anything else                  read 1            -                -
//
// A splice takes exactly the bytes it is asked for, even of a packet, which a read takes whole.
// So a pipe whose reading end shows packet mode (O_DIRECT), and whose tee is refused, is spliced a
// byte at a time into the look pipe. Where that splice is refused too, or there is no look pipe,
// it is read a packet at a time: its reading end's mode is then the one sign there is. Any other
// pipe without its tee or its look pipe is read a byte at a time.
//
// A socket whose peek offset (SO_PEEK_OFF) an earlier reader left set is never peeked at: a stream
// is read a byte at a time, messages whole as they come. A socket whose type the system does not
// tell is known by its protocol's name.
//
// A long line that fills the caller's pipe widens it to a look's size while the line is waited
// for, so that it takes fewer steps. The pipe is put back as soon as the wait is over, and on
// every signal whose default ends the program, which then ends by that signal.
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <csignal>
#include <string_view>

#include "platform_posix.h"

namespace platform {
namespace {

/// How the wait reads standard input (the table at the top of this file).
enum class LinuxPath {
  file,
  bytes,
  awaited,
  messages,
  pipe,
  splicedBytes,
  unixStream,
  tcpStream,
  sizedMessages,
  packets,
};

/// A pipe of the program's own, made at the first need. tee(2) duplicates a pipe's bytes into it;
/// a socket's taken bytes pass through it to the sink.
struct LookPipe {
  std::array<int, 2> ends{-1, -1};
  std::size_t capacity = 0;  ///< the most it takes in one step
  bool tried = false;
};

/// The wait's one state: what every POSIX system's holds, and Linux's own.
struct LinuxWait : PosixWait {
  using Path = LinuxPath;

  [[nodiscard]] static Rules<LinuxWait> RulesOf(LinuxPath path);

  Route<LinuxPath> route{LinuxPath::bytes, LinuxPath::bytes};
  LookPipe lookPipe;
  /// Where taken bytes go without a copy; -1 where there is none, and they are read.
  int sink = -1;
  /// Whether standard input's reading end shows packet mode.
  bool showsPackets = false;
  /// The caller's pipe's capacity where the last look filled it, so that the next one widens it;
  /// 0 where it did not.
  std::size_t filledCapacity = 0;
  /// The capacity that the caller's pipe had before a long line widened it; 0 while it has not,
  /// or once it is back. Set before any handler that reads it is installed.
  volatile std::sig_atomic_t callersCapacity = 0;
};
LinuxWait waitState;

ssize_t Tee(int from, int to, std::size_t size) {
  return ::tee(from, to, size, 0);
}

ssize_t Splice(int from, int to, std::size_t size) {
  return ::splice(from, nullptr, to, nullptr, size, 0);
}

/// How many bytes the pipe `fd` holds at most; 0 where the system does not tell.
std::size_t PipeCapacity(int fd) {
  const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  return capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
}

/// Gives the pipe `fd` room for `capacity` bytes where the system allows it; whether it did.
/// Async-signal-safe.
bool SetPipeCapacity(int fd, std::size_t capacity) {
  return ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(capacity)) >= 0;
}

/// /dev/null, opened so that it cannot block, where it is the device itself; else -1.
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
[[nodiscard]] bool OpenLookPipe(LinuxWait& wait) {
  LookPipe& pipe = wait.lookPipe;
  if (!pipe.tried) {
    pipe.tried = true;
    if (::pipe2(pipe.ends.data(), O_CLOEXEC) == 0) {
      // As wide as a look, so that a look of a socket is taken in one step.
      if (PipeCapacity(pipe.ends[1]) < kLookSize) {
        (void)SetPipeCapacity(pipe.ends[1], kLookSize);
      }
      pipe.capacity = std::clamp(PipeCapacity(pipe.ends[1]), std::size_t{4096}, kLookSize);
      wait.sink = OpenSink();
    }
  }
  return pipe.ends[0] >= 0;
}

/// `call`, a fast call on standard input, as Retry repeats it. Its refusal-like code is a refusal:
/// it is made on a pipe or a Unix socket, whose errors stay, or takes bytes that a look showed,
/// which come before any pending error.
template <typename Call>
[[nodiscard]] Step FastCall(Call call, std::size_t& count) {
  return Step::OfFastCall<PosixWait>(Retry(STDIN_FILENO, false, call, count));
}

/// Whether `signal`'s default ends the program and a handler may stand in for it: all but
/// SIGKILL, and those whose default stops, continues or ignores.
bool EndsByDefault(int signal) {
  constexpr std::array kOthers = {SIGKILL, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU,
                                  SIGCONT, SIGCHLD, SIGURG,  SIGWINCH};
  return std::ranges::find(kOthers, signal) == kOthers.end();
}

/// Puts the caller's pipe back, then ends the program by `signal`, whose default the handler's
/// start brought back, with its core dump where it has one.
/// A signal handler: it reads only `waitState.callersCapacity`, a volatile sig_atomic_t, and calls
/// only what is async-signal-safe (fcntl, kill, getpid).
extern "C" void PutBackAndEnd(int signal) {
  if (const int capacity = waitState.callersCapacity; capacity != 0) {
    (void)SetPipeCapacity(STDIN_FILENO, static_cast<std::size_t>(capacity));
  }
  // Delivered once the handler returns. Not raise, which glibc refuses for the signals it keeps.
  (void)::kill(::getpid(), signal);
}

/// A signal's action as the kernel holds it, copied whole: its layout differs between processors,
/// and is never read.
using KernelAction = std::array<unsigned char, 64>;

/// Reads `signal`'s action from the kernel into `action`; whether it could.
bool ReadKernelAction(int signal, KernelAction& action) {
  action.fill(0);
  return ::syscall(SYS_rt_sigaction, signal, nullptr, action.data(), _NSIG / 8) == 0;
}

/// Gives `signal`, which the C library keeps for itself and will not set, the action it gave
/// `model`. Only where the kernel holds `signal` as exec leaves one not ignored: all zeros.
void HandleLike(int signal, int model) {
  KernelAction action{};
  KernelAction modelAction{};
  if (ReadKernelAction(signal, action) &&
      std::ranges::all_of(action, [](unsigned char byte) { return byte == 0; }) &&
      ReadKernelAction(model, modelAction)) {
    (void)::syscall(SYS_rt_sigaction, signal, modelAction.data(), nullptr, _NSIG / 8);
  }
}

/// Widens the caller's pipe, of `capacity` bytes, to a look's size. Each signal whose default ends
/// the program, where it has that default, puts it back; one the caller ignored stays ignored.
void WidenCallersPipe(LinuxWait& wait, std::size_t capacity) {
  wait.callersCapacity = static_cast<int>(capacity);
  struct sigaction putBack {};
  putBack.sa_handler = PutBackAndEnd;
  putBack.sa_flags = static_cast<int>(SA_RESETHAND);
  sigfillset(&putBack.sa_mask);
  int model = 0;  // a signal given the handler through the C library
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    struct sigaction current {};
    if (EndsByDefault(signal) && ::sigaction(signal, nullptr, &current) == 0 &&
        current.sa_handler == SIG_DFL && ::sigaction(signal, &putBack, nullptr) == 0) {
      model = signal;
    }
  }
  // The C library keeps the first real-time signals for itself, and answers for them that they
  // are none; the kernel, whose default for them ends the program too, takes the handler.
  for (int signal = 1; model != 0 && signal < SIGRTMIN; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) {
      HandleLike(signal, model);
    }
  }
  (void)SetPipeCapacity(STDIN_FILENO, kLookSize);
}

/// Empties the look pipe of its `count` bytes: into the sink, or read where the sink is refused.
[[nodiscard]] Step DrainLookPipe(LinuxWait& wait, std::size_t count) {
  const int lookEnd = wait.lookPipe.ends[0];
  while (count > 0) {
    std::size_t drained = 0;
    Step step = Step::Refused();
    if (wait.sink >= 0) {
      // Made on the program's own descriptors, whose errors stay.
      step = Step::OfFastCall<PosixWait>(Retry(
          lookEnd, false, [&] { return Splice(lookEnd, wait.sink, count); }, drained));
    }
    if (step.IsRefused()) {
      if (wait.sink >= 0) {
        ::close(wait.sink);
        wait.sink = -1;
      }
      const std::size_t size = std::min(count, wait.lookBuffer.size());
      step = Step::Of(ReadOnceFrom(lookEnd, std::span(wait.lookBuffer).first(size), drained));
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
[[nodiscard]] Step LookIntoPipe(LinuxWait& wait) {
  if (!OpenLookPipe(wait)) {
    return Step::Refused();  // no descriptor left for it: packets or bytes
  }
  if (wait.filledCapacity != 0) {
    WidenCallersPipe(wait, wait.filledCapacity);  // the line goes on past a full pipe
  }
  const int into = wait.lookPipe.ends[1];
  const std::size_t size = wait.lookPipe.capacity;
  std::size_t count = 0;
  const Step step = FastCall([&] { return Tee(STDIN_FILENO, into, size); }, count);
  if (step.IsRefused() && wait.showsPackets) {
    wait.route.fallback = LinuxPath::splicedBytes;
  }
  if (!step.IsDone()) {
    return step;
  }
  const bool filled =
      wait.callersCapacity == 0 && count < kLookSize && count == PipeCapacity(STDIN_FILENO);
  wait.filledCapacity = filled ? count : 0;
  const std::span<char> teed = std::span(wait.lookBuffer).first(std::min(count, kLookSize));
  wait.look = {teed, 0};
  return Step::Of(ReadAllFrom(wait.lookPipe.ends[0], teed));
}

/// A pipe in packet mode whose tee is refused: a byte at a time, spliced into the look pipe.
[[nodiscard]] Step LookAtSplicedByte(LinuxWait& wait) {
  const int into = wait.lookPipe.ends[1];
  std::size_t moved = 0;
  const Step step = FastCall([&] { return Splice(STDIN_FILENO, into, 1); }, moved);
  if (step.IsRefused()) {
    wait.route.fallback = LinuxPath::packets;
  }
  if (!step.IsDone() || moved == 0) {
    return step;  // a failure, a refusal, or the end of input
  }
  const std::span<char> byte = std::span(wait.lookBuffer).first(1);
  wait.look = {byte, 1};
  return Step::Of(ReadAllFrom(wait.lookPipe.ends[0], byte));
}

/// Where spliced bytes go: into the sink, as a pipe's can, or through the look pipe, as a
/// socket's must.
enum class SpliceRoute { intoSink, throughLookPipe };

/// Takes the shown bytes up to `count` off standard input without copying them, by `route`.
[[nodiscard]] Step SpliceAway(LinuxWait& wait, std::size_t count, SpliceRoute route) {
  Look& shown = wait.look;
  const bool throughLookPipe = route == SpliceRoute::throughLookPipe;
  while (shown.taken < count) {
    if (throughLookPipe && !OpenLookPipe(wait)) {
      return TakeByReading(wait, count);
    }
    const std::size_t wanted = count - shown.taken;
    const int into = throughLookPipe ? wait.lookPipe.ends[1] : wait.sink;
    const std::size_t step = throughLookPipe ? std::min(wanted, wait.lookPipe.capacity) : wanted;
    std::size_t moved = 0;
    const Step spliced = FastCall([&] { return Splice(STDIN_FILENO, into, step); }, moved);
    if (!spliced.IsDone()) {
      return spliced;
    }
    if (moved == 0) {
      // Shown bytes that will not splice (a socket's urgent mark stops it) are read.
      return TakeByReading(wait, count);
    }
    shown.taken += moved;
    if (throughLookPipe) {
      if (const Step drained = DrainLookPipe(wait, moved); !drained.IsDone()) {
        return drained;
      }
    }
  }
  return Step::Done();
}

[[nodiscard]] Step TakeFromPipe(LinuxWait& wait, std::size_t count) {
  return SpliceAway(wait, count,
                    wait.sink >= 0 ? SpliceRoute::intoSink : SpliceRoute::throughLookPipe);
}

[[nodiscard]] Step TakeFromUnixStream(LinuxWait& wait, std::size_t count) {
  return SpliceAway(wait, count, SpliceRoute::throughLookPipe);
}

/// Drops the shown bytes up to `count` from a TCP stream, without copying them.
[[nodiscard]] Step DropFromTcpStream(LinuxWait& wait, std::size_t count) {
  Look& shown = wait.look;
  while (shown.taken < count) {
    const std::size_t wanted = count - shown.taken;
    std::size_t dropped = 0;
    const Step step =
        FastCall([&] { return ::recv(STDIN_FILENO, nullptr, wanted, MSG_TRUNC); }, dropped);
    if (!step.IsDone()) {
      return step;
    }
    if (dropped == 0) {
      return TakeByReading(wait, count);
    }
    shown.taken += dropped;
  }
  return Step::Done();
}

/// A datagram or a sequenced packet, its size told first: read whole. An empty message reads as
/// the end of input, as it does to any reader.
[[nodiscard]] Step LookAtSizedMessage(LinuxWait& wait) {
  const auto sizePeek = [](int flags) {
    return ::recv(STDIN_FILENO, nullptr, 0, MSG_PEEK | MSG_TRUNC | flags);
  };
  std::size_t told = 0;
  const Step sized = ProvenReceive(wait, sizePeek, told);
  if (!sized.IsDone()) {
    return sized;
  }
  return TakeInto(wait, RoomForMessage(wait, told));
}

/// A pipe in packet mode: a packet at a time, which a read takes whole and never more of.
[[nodiscard]] Step LookAtPacket(LinuxWait& wait) {
  return TakeInto(wait, std::span(wait.lookBuffer).first(PIPE_BUF));
}

Rules<LinuxWait> LinuxWait::RulesOf(LinuxPath path) {
  switch (path) {
    case LinuxPath::file:
      return {LookIntoFile<LinuxWait>, GiveBackToFile<LinuxWait>};
    case LinuxPath::bytes:
      return {LookAtByte<LinuxWait>, AlreadyTaken<LinuxWait>};
    case LinuxPath::awaited:
      return {PosixLook<LinuxWait, AwaitByte>, AlreadyTaken<LinuxWait>};
    case LinuxPath::messages:
      return {PosixLook<LinuxWait, LookAtMessage>, AlreadyTaken<LinuxWait>};
    case LinuxPath::pipe:
      return {LookIntoPipe, TakeFromPipe};
    case LinuxPath::splicedBytes:
      return {LookAtSplicedByte, AlreadyTaken<LinuxWait>};
    case LinuxPath::unixStream:
      return {PosixLook<LinuxWait, PeekIntoStream>, TakeFromUnixStream};
    case LinuxPath::tcpStream:
      return {PosixLook<LinuxWait, PeekIntoStream>, DropFromTcpStream};
    case LinuxPath::sizedMessages:
      return {LookAtSizedMessage, AlreadyTaken<LinuxWait>};
    case LinuxPath::packets:
      return {LookAtPacket, AlreadyTaken<LinuxWait>};
  }
  return {LookAtByte<LinuxWait>, AlreadyTaken<LinuxWait>};  // no path is without its rules above
}

/// Whether an earlier reader left the socket's peek offset set, so that a peek would not start at
/// its next byte.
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

/// Whether the kernel's release is `major`.`minor` or later.
bool KernelIsAtLeast(unsigned major, unsigned minor) {
  utsname names{};
  if (::uname(&names) != 0) {
    return false;
  }
  const std::string_view release(names.release);
  std::array<unsigned, 2> found{};
  const char* at = release.data();
  const char* const end = at + release.size();
  for (unsigned& number : found) {
    at = std::from_chars(at, end, number).ptr;
    if (at != end && *at == '.') {
      ++at;
    }
  }
  return found[0] > major || (found[0] == major && found[1] >= minor);
}

/// Whether the kernel names a Unix stream socket apart from its message sockets ("UNIX"). A
/// stream socket of the program's own tells; where none can be had, the release does (5.15).
bool NamesUnixStreamsApart() {
  const int stream = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (stream < 0) {
    return KernelIsAtLeast(5, 15);
  }
  std::array<char, 32> room{};
  const std::string_view name = ProtocolName(stream, room);
  ::close(stream);
  return !name.empty() && name != "UNIX";
}

/// Whether standard input's socket, whose type is not told, keeps its messages' bounds, by its
/// protocol's name.
bool KeepsMessageBoundsByName() {
  std::array<char, 32> room{};
  const std::string_view protocol = ProtocolName(STDIN_FILENO, room);
  if (protocol == "UNIX") {
    return NamesUnixStreamsApart();
  }
  constexpr std::array<std::string_view, 8> kMessageProtocols = {
      "UDP", "UDPv6", "UDP-Lite", "UDPLITEv6", "PING", "PINGv6", "RAW", "RAWv6"};
  return std::ranges::find(kMessageProtocols, protocol) != kMessageProtocols.end();
}

/// The route for standard input of `kind`, `status` and status flags `flags`; `wait` learns
/// whether a pipe shows packet mode.
Route<LinuxPath> RouteFor(LinuxWait& wait, InputKind kind, const struct stat& status, int flags) {
  switch (kind) {
    case InputKind::file:
      return {LinuxPath::file, LinuxPath::bytes};
    case InputKind::streamSocket:
      if (PeekOffsetMayBeSet()) {
        return {LinuxPath::bytes, LinuxPath::bytes};
      }
      if (SocketOption(SOL_SOCKET, SO_PROTOCOL) == IPPROTO_TCP) {
        return {LinuxPath::tcpStream, LinuxPath::bytes};
      }
      return {LinuxPath::unixStream, LinuxPath::bytes};
    case InputKind::messageSocket:
      return {PeekOffsetMayBeSet() ? LinuxPath::messages : LinuxPath::sizedMessages,
              LinuxPath::messages};
    case InputKind::untypedSocket:
      return KeepsMessageBoundsByName() ? Route<LinuxPath>{LinuxPath::messages, LinuxPath::messages}
                                        : Route<LinuxPath>{LinuxPath::bytes, LinuxPath::bytes};
    case InputKind::rawTerminal:
      return {LinuxPath::awaited, LinuxPath::bytes};
    case InputKind::other:
      break;
  }
  if (S_ISFIFO(status.st_mode)) {
    wait.showsPackets = flags != -1 && (flags & O_DIRECT) != 0;
    return {LinuxPath::pipe, wait.showsPackets ? LinuxPath::packets : LinuxPath::bytes};
  }
  return {LinuxPath::bytes, LinuxPath::bytes};
}

}  // namespace

bool OpenInput() {
  const std::optional<InputStatus> input = ReadableInput();
  if (!input) {
    return false;
  }
  if (const auto& [flags, status] = *input; status) {
    const struct stat& known = *status;
    waitState.route = RouteFor(waitState, Prepare(waitState, known), known, flags);
  }
  return true;
}

int LookAtInput(std::span<const char>& shown) {
  return RunLook(waitState, shown);
}

int ConsumeInput(std::size_t count) {
  return RunConsume(waitState, count);
}

void PutBackInput() {
  // Where what the pipe holds does not fit yet, it is tried again at the exit.
  if (const int capacity = waitState.callersCapacity;
      capacity != 0 && SetPipeCapacity(STDIN_FILENO, static_cast<std::size_t>(capacity))) {
    waitState.callersCapacity = 0;
  }
}

}  // namespace platform
