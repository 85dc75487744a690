// The program's system on Linux and other POSIX systems.
//
// The wait for Enter takes exactly the bytes through the line end, and leaves the rest for the
// next reader. Its ways of reading standard input, chosen once from what it is:
//
//   path           standard input                look              consume          fallback
//   file           a file or block device        read a block      lseek back       bytes
//   pipe           a pipe or FIFO                tee, read a copy  splice away      packets, bytes
//   unixStream     a Unix stream socket          recv(MSG_PEEK)    splice away      bytes
//   tcpStream      a TCP socket                  recv(MSG_PEEK)    recv(MSG_TRUNC)  bytes
//   sizedMessages  a datagram or packet socket   size, read whole  -                messages
//   messages       the same, its size untold     read a look       -                -
//   packets        a pipe showing packet mode    read PIPE_BUF     -                -
//   awaited        a raw terminal with VMIN 0    poll, read 1      -                -
//   bytes          anything else                 read 1            -                -
//
// A path whose look reads what it shows ("-") keeps what it read. A fast path falls back, for
// good, only when the system refuses one of its calls (IsRefusal); any other error is the input's
// answer and fails the wait, as it would fail a byte reader. A pipe is read in packets only where
// its reading end shows packet mode (O_DIRECT). A stream socket whose peek offset is set is read
// a byte at a time from the start, and one whose low-water mark is above 1 is peeked at in pauses,
// since the system wakes a waiting reader only at that mark.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include "input_wait.h"
#include "platform.h"

namespace platform {

bool IsRefusal(int error) {
  switch (error) {
    case ENOSYS:
    case EPERM:
    case EACCES:
    case EINVAL:
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
    case ENOTSOCK:  // the descriptor is not of the kind the call is for
    case ESPIPE:
    case ENOTTY:
      return true;
    default:
      return false;
  }
}

namespace {

static_assert(sizeof(off_t) >= 8, "a file over 2 GiB needs 64-bit file offsets");
static_assert(sizeof(time_t) >= 8, "the clock goes on past 2038");

#ifdef O_PATH
/// A Linux descriptor that names a file but can neither read nor write it.
constexpr int kPathOnly = O_PATH;
#else
constexpr int kPathOnly = 0;
#endif

#ifdef O_DIRECT
/// The status flag of a pipe end in packet mode.
constexpr int kPacketMode = O_DIRECT;
#else
constexpr int kPacketMode = 0;
#endif

/// Whether a descriptor with status flags `flags` (from F_GETFL, -1 where the system did not
/// tell) can be used in `mode` (O_RDONLY or O_WRONLY): only a descriptor that is not open at all,
/// or open another way, cannot; where the system does not tell, the reads and writes will.
bool CanBeUsedFor(int flags, int mode) {
  if (flags == -1) {
    return errno != EBADF;
  }
  if ((flags & kPathOnly) != 0) {
    return false;
  }
  return (flags & O_ACCMODE) == mode || (flags & O_ACCMODE) == O_RDWR;
}

/// Sleeps for the next of `pauses`.
void Sleep(Pauses& pauses) {
  const unsigned milliseconds = pauses.Next();
  const timespec pause{0, static_cast<long>(milliseconds) * 1'000'000L};
  ::nanosleep(&pause, nullptr);
}

/// Waits in select until `fd` is ready for reading or, `forWriting`, for writing; returns 0 or
/// the error code.
[[nodiscard]] int SelectReady(int fd, bool forWriting) {
  for (;;) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(fd, &ready);
    if (::select(fd + 1, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr, nullptr,
                 nullptr) >= 0) {
      return 0;
    }
    if (errno != EINTR && errno != EAGAIN) {
      return errno;
    }
  }
}

/// Waits until `fd` is ready for reading or, `forWriting`, for writing. Where the system refuses
/// poll, select does the same; where it refuses both, the wait is the next of `pauses`.
[[nodiscard]] Step AwaitReady(int fd, bool forWriting, Pauses& pauses) {
  int error = 0;
#ifndef __APPLE__  // poll cannot watch a device there
  pollfd watched{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
  int polled = 0;
  while ((polled = ::poll(&watched, 1, -1)) < 0 && (errno == EINTR || errno == EAGAIN)) {
  }
  if (polled >= 0) {
    return Step::Done();
  }
  error = errno;
#endif
  if (error == 0 || IsRefusal(error)) {
    error = SelectReady(fd, forWriting);
  }
  if (error != 0 && IsRefusal(error)) {
    Sleep(pauses);
    return Step::Done();
  }
  return Step::Of(error);
}

/// Repeats `call`, a call on `fd`, while the system interrupts it or, on a non-blocking
/// descriptor, delays it; `count` becomes what it returned. Returns 0 or the error code.
template <typename Call>
[[nodiscard]] int Retry(int fd, bool forWriting, Call call, std::size_t& count) {
  for (Pauses pauses;;) {
    const ssize_t result = call();
    if (result >= 0) {
      count = static_cast<std::size_t>(result);
      return 0;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return errno;
    }
    if (const Step ready = AwaitReady(fd, forWriting, pauses); !ready.IsDone()) {
      return ready.Error();
    }
  }
}

/// Reads into `buffer` from `fd` once; `count` becomes the number of bytes read, 0 at the end of
/// input. Returns 0 or the error code.
[[nodiscard]] int ReadOnce(int fd, std::span<char> buffer, std::size_t& count) {
  return Retry(
      fd, false, [&] { return ::read(fd, buffer.data(), buffer.size()); }, count);
}

/// Reads all of `buffer` from `fd`, where that many bytes are known to wait, or up to the end of
/// input; returns 0 or the error code.
[[nodiscard]] int ReadAll(int fd, std::span<char> buffer) {
  while (!buffer.empty()) {
    std::size_t count = 0;
    if (const int error = ReadOnce(fd, buffer, count)) {
      return error;
    }
    if (count == 0) {
      return 0;
    }
    buffer = buffer.subspan(std::min(count, buffer.size()));  // as the system promises
  }
  return 0;
}

// The calls that only Linux has, and their stand-ins elsewhere, which the system refuses.
#ifdef __linux__
ssize_t Tee(int from, int to, std::size_t size) {
  return ::tee(from, to, size, 0);
}

ssize_t Splice(int from, int to, std::size_t size) {
  return ::splice(from, nullptr, to, nullptr, size, 0);
}

/// Drops up to `size` bytes of a TCP socket's stream without copying them.
ssize_t DropFromTcp(int fd, std::size_t size) {
  return ::recv(fd, nullptr, size, MSG_TRUNC);
}

[[nodiscard]] bool MakePipe(std::array<int, 2>& ends) {
  return ::pipe2(ends.data(), O_CLOEXEC) == 0;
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
#else
ssize_t Tee(int, int, std::size_t) {
  errno = ENOSYS;
  return -1;
}

ssize_t Splice(int, int, std::size_t) {
  errno = ENOSYS;
  return -1;
}

ssize_t DropFromTcp(int, std::size_t) {
  errno = ENOSYS;
  return -1;
}

[[nodiscard]] bool MakePipe(std::array<int, 2>&) {
  return false;
}

std::size_t PipeRoom(int) {
  return 0;
}

void SetPipeRoom(int, std::size_t) {}

[[nodiscard]] int OpenSink() {
  return -1;
}
#endif

/// How the wait reads standard input (the table at the top of this file).
enum class InputPath {
  file,
  pipe,
  unixStream,
  tcpStream,
  sizedMessages,
  messages,
  packets,
  awaited,
  bytes
};

/// A pipe of the program's own, made at the first need: tee(2) duplicates into it what a pipe on
/// standard input holds, and bytes taken off a socket pass through it on their way to the sink.
struct LookPipe {
  std::array<int, 2> ends{-1, -1};
  std::size_t room = 0;  ///< the most it takes in one step
  bool tried = false;
};

/// The wait's state, from the choice of its path to the room for a large message.
struct WaitState {
  Route<InputPath> route{InputPath::bytes, InputPath::bytes};
  Look look;
  /// What the wait has seen of standard input; untouched unless input comes.
  std::array<char, kLookSize> lookBuffer;
  LookPipe lookPipe;
  /// Where taken bytes go without being copied out of the system; -1 where there is none, and
  /// they are read instead.
  int sink = -1;
  /// A mapping of its own for a message larger than the look buffer.
  std::span<char> messageRoom;
  /// Whether a stream socket's low-water mark is above 1, so that it is peeked at in pauses.
  bool peeksInPauses = false;
  /// The room that the caller's pipe had before a long line widened it; 0 while it has not.
  std::size_t callersPipeRoom = 0;
};
WaitState waitState;

/// Makes the look pipe and opens the sink, once; whether the look pipe is there.
[[nodiscard]] bool OpenLookPipe(WaitState& state) {
  LookPipe& pipe = state.lookPipe;
  if (!pipe.tried) {
    pipe.tried = true;
    if (MakePipe(pipe.ends)) {
      // As wide as a look, so that a look of a socket is taken in one step.
      if (PipeRoom(pipe.ends[1]) < kLookSize) {
        SetPipeRoom(pipe.ends[1], kLookSize);
      }
      pipe.room = std::clamp(PipeRoom(pipe.ends[1]), std::size_t{4096}, kLookSize);
      state.sink = OpenSink();
    }
  }
  return pipe.ends[0] >= 0;
}

/// Takes bytes from standard input into `buffer` as a look that reads what it shows.
[[nodiscard]] Step TakeInto(WaitState& state, std::span<char> buffer) {
  std::size_t count = 0;
  const int error = ReadOnce(STDIN_FILENO, buffer, count);
  const std::span<char> read = buffer.first(std::min(count, buffer.size()));
  state.look = {read, read.size()};
  return Step::Of(error);
}

/// Takes the shown bytes up to `count` off standard input by reading them: the exact way any
/// stream allows.
[[nodiscard]] Step TakeByReading(WaitState& state, std::size_t count) {
  Look& shown = state.look;
  if (shown.taken >= count) {
    return Step::Done();
  }
  const std::size_t left = std::min(count - shown.taken, state.lookBuffer.size());
  const int error = ReadAll(STDIN_FILENO, std::span(state.lookBuffer).first(left));
  shown.taken = count;
  return Step::Of(error);
}

/// Empties the look pipe of the `count` bytes it holds: into the sink, or by reading them where
/// the system refuses the sink.
[[nodiscard]] Step DrainLookPipe(WaitState& state, std::size_t count) {
  const int lookEnd = state.lookPipe.ends[0];
  while (count > 0) {
    std::size_t drained = 0;
    Step step = Step::Refused();
    if (state.sink >= 0) {
      step = Step::OfFastCall(Retry(
          lookEnd, false, [&] { return Splice(lookEnd, state.sink, count); }, drained));
    }
    if (step.IsRefused()) {
      if (state.sink >= 0) {
        ::close(state.sink);
        state.sink = -1;
      }
      const std::size_t size = std::min(count, state.lookBuffer.size());
      step = Step::Of(ReadOnce(lookEnd, std::span(state.lookBuffer).first(size), drained));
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

// Each path's two rules, side by side (the table at the top of this file).

/// A file: a block read at once, and moved back over what followed the line end.
[[nodiscard]] Step LookIntoFile(WaitState& state) {
  return TakeInto(state, state.lookBuffer);
}

[[nodiscard]] Step GiveBackToFile(WaitState& state, std::size_t count) {
  Look& shown = state.look;
  if (shown.taken > count) {
    if (::lseek(STDIN_FILENO, -static_cast<off_t>(shown.taken - count), SEEK_CUR) == -1) {
      return Step::Of(errno);
    }
    shown.taken = count;
  }
  return Step::Done();
}

/// A pipe: duplicated into the look pipe and read there. A long line that fills the caller's
/// pipe widens it to a look's size, until the program ends, so that it takes fewer steps.
[[nodiscard]] Step LookIntoPipe(WaitState& state) {
  if (!OpenLookPipe(state)) {
    return Step::Refused();  // no descriptor left for it
  }
  std::size_t count = 0;
  const Step step = Step::OfFastCall(Retry(
      STDIN_FILENO, false,
      [&] { return Tee(STDIN_FILENO, state.lookPipe.ends[1], state.lookPipe.room); }, count));
  if (!step.IsDone()) {
    return step;
  }
  if (state.callersPipeRoom == 0 && count < kLookSize && count == PipeRoom(STDIN_FILENO)) {
    state.callersPipeRoom = count;
    SetPipeRoom(STDIN_FILENO, kLookSize);
  }
  const std::span<char> teed = std::span(state.lookBuffer).first(std::min(count, kLookSize));
  state.look = {teed, 0};
  return Step::Of(ReadAll(state.lookPipe.ends[0], teed));
}

/// Takes the shown bytes up to `count` off standard input without copying them: `straight` into
/// the sink (from a pipe), or through the look pipe, which is then drained.
[[nodiscard]] Step SpliceAway(WaitState& state, std::size_t count, bool straight) {
  Look& shown = state.look;
  while (shown.taken < count) {
    if (!straight && !OpenLookPipe(state)) {
      return TakeByReading(state, count);
    }
    const std::size_t wanted = count - shown.taken;
    const int into = straight ? state.sink : state.lookPipe.ends[1];
    const std::size_t step = straight ? wanted : std::min(wanted, state.lookPipe.room);
    std::size_t moved = 0;
    const Step spliced = Step::OfFastCall(Retry(
        STDIN_FILENO, false, [&] { return Splice(STDIN_FILENO, into, step); }, moved));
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
  return SpliceAway(state, count, state.sink >= 0);
}

/// A stream socket: peeked at, without waiting for more than has come. When nothing has, the
/// peek waits for one byte; where the low-water mark would hold that wait up, it is made again
/// after a pause.
[[nodiscard]] Step PeekIntoStream(WaitState& state) {
  for (Pauses pauses;;) {
    const ssize_t count = ::recv(STDIN_FILENO, state.lookBuffer.data(), state.lookBuffer.size(),
                                 MSG_PEEK | MSG_DONTWAIT);
    if (count >= 0) {
      const std::size_t size = std::min(static_cast<std::size_t>(count), kLookSize);
      state.look = {std::span(state.lookBuffer).first(size), 0};
      return Step::Done();
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Step::OfFastCall(errno);
    }
    if (state.peeksInPauses) {
      Sleep(pauses);
      continue;
    }
    std::size_t first = 0;
    const Step waited = Step::OfFastCall(Retry(
        STDIN_FILENO, false,
        [&] { return ::recv(STDIN_FILENO, state.lookBuffer.data(), 1, MSG_PEEK); }, first));
    if (!waited.IsDone() || first == 0) {
      return waited;  // a failure, or the end of input
    }
  }
}

[[nodiscard]] Step TakeFromUnixStream(WaitState& state, std::size_t count) {
  return SpliceAway(state, count, false);
}

/// Drops the shown bytes up to `count` from a TCP stream.
[[nodiscard]] Step DropFromTcpStream(WaitState& state, std::size_t count) {
  Look& shown = state.look;
  while (shown.taken < count) {
    std::size_t dropped = 0;
    const Step step = Step::OfFastCall(Retry(
        STDIN_FILENO, false, [&] { return DropFromTcp(STDIN_FILENO, count - shown.taken); },
        dropped));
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

/// Room for a message of `size` bytes, which cannot be read in parts: the look buffer, or the
/// wait's mapping for a larger one (the look buffer where none can be had).
std::span<char> RoomForMessage(WaitState& state, std::size_t size) {
  std::span<char>& mapped = state.messageRoom;
  if (size > state.lookBuffer.size() && size > mapped.size()) {
    if (!mapped.empty()) {
      ::munmap(mapped.data(), mapped.size());
    }
    void* const room =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mapped = room == MAP_FAILED ? std::span<char>() : std::span(static_cast<char*>(room), size);
  }
  return size > state.lookBuffer.size() && !mapped.empty() ? mapped : std::span(state.lookBuffer);
}

/// A datagram or a sequenced packet, its size told first: read whole, whatever its size. An
/// empty message reads as the end of input, as it does to any reader.
[[nodiscard]] Step LookAtSizedMessage(WaitState& state) {
  std::size_t size = 0;
  const Step sized = Step::OfFastCall(Retry(
      STDIN_FILENO, false, [] { return ::recv(STDIN_FILENO, nullptr, 0, MSG_PEEK | MSG_TRUNC); },
      size));
  if (!sized.IsDone()) {
    return sized;
  }
  return TakeInto(state, RoomForMessage(state, size));
}

/// A message whose size the system does not tell: as much of it as a look holds.
[[nodiscard]] Step LookAtMessage(WaitState& state) {
  return TakeInto(state, state.lookBuffer);
}

/// A pipe in packet mode: a packet at a time, which a read takes whole and never more of.
[[nodiscard]] Step LookAtPacket(WaitState& state) {
  return TakeInto(state, std::span(state.lookBuffer).first(PIPE_BUF));
}

/// What a look that reads what it shows has taken stays taken: a byte, or a whole message.
[[nodiscard]] Step KeepWhole(WaitState& /*state*/, std::size_t /*count*/) {
  return Step::Done();
}

/// A terminal that may answer a read at once with nothing (non-canonical, VMIN 0), which is not
/// the end of input: waited on, then read a byte at a time.
[[nodiscard]] Step AwaitByte(WaitState& state) {
  Pauses pauses;
  // Where the system cannot wait, the read itself decides, as it would for any reader.
  (void)AwaitReady(STDIN_FILENO, false, pauses);
  return TakeInto(state, std::span(state.lookBuffer).first(1));
}

/// Anything else: a byte at a time.
[[nodiscard]] Step LookAtByte(WaitState& state) {
  return TakeInto(state, std::span(state.lookBuffer).first(1));
}

Rules<WaitState> RulesOf(InputPath path) {
  switch (path) {
    case InputPath::file:
      return {LookIntoFile, GiveBackToFile};
    case InputPath::pipe:
      return {LookIntoPipe, TakeFromPipe};
    case InputPath::unixStream:
      return {PeekIntoStream, TakeFromUnixStream};
    case InputPath::tcpStream:
      return {PeekIntoStream, DropFromTcpStream};
    case InputPath::sizedMessages:
      return {LookAtSizedMessage, KeepWhole};
    case InputPath::messages:
      return {LookAtMessage, KeepWhole};
    case InputPath::packets:
      return {LookAtPacket, KeepWhole};
    case InputPath::awaited:
      return {AwaitByte, KeepWhole};
    case InputPath::bytes:
      break;
  }
  return {LookAtByte, KeepWhole};
}

/// The value of the socket option `option` of standard input; nothing where it has none.
std::optional<int> SocketOption(int level, int option) {
  int value = 0;
  socklen_t size = sizeof value;
  if (::getsockopt(STDIN_FILENO, level, option, &value, &size) != 0) {
    return std::nullopt;
  }
  return value;
}

/// The route for a stream socket on standard input.
Route<InputPath> StreamRoute() {
#ifdef SO_PEEK_OFF
  if (SocketOption(SOL_SOCKET, SO_PEEK_OFF).value_or(-1) >= 0) {
    return {InputPath::bytes, InputPath::bytes};  // a peek would not start at the next byte
  }
#endif
#ifdef SO_PROTOCOL
  if (SocketOption(SOL_SOCKET, SO_PROTOCOL) == IPPROTO_TCP) {
    return {InputPath::tcpStream, InputPath::bytes};
  }
#endif
  return {InputPath::unixStream, InputPath::bytes};
}

/// The route for standard input, from what it is and its status flags.
Route<InputPath> RouteFor(const struct stat& status, int flags) {
  if ((S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) &&
      ::lseek(STDIN_FILENO, 0, SEEK_CUR) != -1) {
    return {InputPath::file, InputPath::bytes};
  }
  if (S_ISFIFO(status.st_mode)) {
    const bool showsPackets = flags != -1 && (flags & kPacketMode) != 0;
    return {InputPath::pipe, showsPackets ? InputPath::packets : InputPath::bytes};
  }
  if (S_ISSOCK(status.st_mode)) {
    const std::optional<int> type = SocketOption(SOL_SOCKET, SO_TYPE);
    if (type == SOCK_STREAM) {
      return StreamRoute();
    }
    if (type) {
      return {InputPath::sizedMessages, InputPath::messages};
    }
  }
  termios mode{};
  if (S_ISCHR(status.st_mode) && ::tcgetattr(STDIN_FILENO, &mode) == 0 &&
      (mode.c_lflag & ICANON) == 0 && mode.c_cc[VMIN] == 0) {
    return {InputPath::awaited, InputPath::bytes};
  }
  return {InputPath::bytes, InputPath::bytes};
}

}  // namespace

int Start() {
  // A reader that has gone away (SIGPIPE) and a file-size limit (SIGXFSZ) must show as failed
  // writes, EPIPE and EFBIG, not end the process.
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  for (const int signal : {SIGPIPE, SIGXFSZ}) {
    if (::sigaction(signal, &ignored, nullptr) != 0) {
      return errno;
    }
  }
  return 0;
}

OutputKind OpenOutput() {
  if (!CanBeUsedFor(::fcntl(STDOUT_FILENO, F_GETFL), O_WRONLY)) {
    return OutputKind::unusable;
  }
  struct stat status {};
  if (::fstat(STDOUT_FILENO, &status) != 0) {
    return errno == EBADF ? OutputKind::unusable : OutputKind::batch;
  }
  return S_ISCHR(status.st_mode) ? OutputKind::interactive : OutputKind::batch;
}

bool OpenInput() {
  const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
  if (!CanBeUsedFor(flags, O_RDONLY)) {
    return false;
  }
  struct stat status {};
  if (::fstat(STDIN_FILENO, &status) == 0) {
    waitState.route = RouteFor(status, flags);
    waitState.peeksInPauses =
        S_ISSOCK(status.st_mode) && SocketOption(SOL_SOCKET, SO_RCVLOWAT).value_or(1) > 1;
  }
  return true;
}

int WriteOutput(std::span<const char> bytes) {
  while (!bytes.empty()) {
    std::size_t written = 0;
    if (const int error = Retry(
            STDOUT_FILENO, true, [&] { return ::write(STDOUT_FILENO, bytes.data(), bytes.size()); },
            written)) {
      return error;
    }
    if (written == 0) {
      return EIO;  // a write that takes nothing would be repeated for ever
    }
    bytes = bytes.subspan(std::min(written, bytes.size()));
  }
  return 0;
}

int LookAtInput(std::span<const char>& shown) {
  return LookAtInput(waitState, shown);
}

int ConsumeInput(std::size_t count) {
  return ConsumeInput(waitState, count);
}

std::uint64_t ClockReading() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U +
         static_cast<std::uint64_t>(now.tv_nsec);
}

void Exit(int exitCode) {
  if (waitState.callersPipeRoom != 0) {
    SetPipeRoom(STDIN_FILENO, waitState.callersPipeRoom);  // as it was, where what it holds fits
  }
  std::exit(exitCode);
}

}  // namespace platform
