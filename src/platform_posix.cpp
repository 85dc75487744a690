#include "platform.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

namespace platform {
namespace {

static_assert(sizeof(off_t) >= 8, "a file over 2 GiB needs 64-bit file offsets");

#ifdef O_PATH
/// A Linux descriptor that names a file but can neither read nor write it.
constexpr int kPathOnly = O_PATH;
#else
constexpr int kPathOnly = 0;
#endif

/// What a path's call returns when the system refuses it: the wait goes on by the fallback path.
constexpr int kRefused = -1;

/// Whether a descriptor with status flags `flags` is open in `mode` (O_RDONLY or O_WRONLY), or for
/// both reading and writing.
bool IsOpenFor(int flags, int mode) {
  if (flags == -1 || (flags & kPathOnly) != 0) {
    return false;
  }
  return (flags & O_ACCMODE) == mode || (flags & O_ACCMODE) == O_RDWR;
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

/// Waits until `fd` is ready for reading or, `forWriting`, for writing; returns 0 or the error
/// code. Where the system refuses poll, select does the same.
[[nodiscard]] int AwaitReady(int fd, bool forWriting) {
#ifndef __APPLE__  // poll cannot watch a device there
  pollfd watched{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
  int polled = 0;
  while ((polled = ::poll(&watched, 1, -1)) < 0 && (errno == EINTR || errno == EAGAIN)) {
  }
  if (polled >= 0) {
    return 0;
  }
#endif
  return SelectReady(fd, forWriting);
}

/// Repeats `call`, a call on `fd`, while the system interrupts it or, on a non-blocking
/// descriptor, delays it; `count` becomes what it returned. Returns 0 or the error code.
template <typename Call>
[[nodiscard]] int Retry(int fd, bool forWriting, Call call, std::size_t& count) {
  for (;;) {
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
    if (const int error = AwaitReady(fd, forWriting)) {
      return error;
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

[[nodiscard]] bool MakePipe(std::array<int, 2>& ends) {
  return ::pipe2(ends.data(), O_CLOEXEC) == 0;
}

/// How many bytes the pipe `fd` holds at most; 0 where the system does not tell.
std::size_t PipeRoom(int fd) {
  const int room = ::fcntl(fd, F_GETPIPE_SZ);
  return room > 0 ? static_cast<std::size_t>(room) : 0;
}

void Widen(int fd, std::size_t room) {
  (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(room));  // a narrower pipe only takes more steps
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

[[nodiscard]] bool MakePipe(std::array<int, 2>&) {
  return false;
}

std::size_t PipeRoom(int) {
  return 0;
}

void Widen(int, std::size_t) {}

[[nodiscard]] int OpenSink() {
  return -1;
}
#endif

/// How the wait reads standard input, so that it takes exactly the bytes through the line end.
enum class InputPath { file, pipe, stream, messages, awaited, pipeBytes, bytes };

/// The path the wait takes, and the one it falls back on when the system refuses one of its calls
/// (a sandbox, an older kernel): never one that reads past a line end.
struct InputPaths {
  InputPath first = InputPath::bytes;
  InputPath fallback = InputPath::bytes;
};
InputPaths inputPaths;

/// What the wait has seen of standard input; untouched unless input comes.
std::array<char, kLookSize> lookBuffer;

/// What the last look showed, and how many of those bytes standard input has given up so far.
struct Look {
  std::span<const char> shown;
  std::size_t taken = 0;
};
Look look;

/// A pipe of the program's own, made at the first need: tee(2) duplicates into it what a pipe on
/// standard input holds, and bytes taken off a socket pass through it on their way to the sink.
struct LookPipe {
  std::array<int, 2> ends{-1, -1};
  std::size_t room = 0;  ///< the most it takes in one step
  bool tried = false;
};
LookPipe lookPipe;
/// Where taken bytes go without being copied out of the system; -1 where there is none, and they
/// are read instead.
int sink = -1;

/// Makes the look pipe and opens the sink, once; whether the look pipe is there.
[[nodiscard]] bool OpenLookPipe() {
  if (!lookPipe.tried) {
    lookPipe.tried = true;
    if (MakePipe(lookPipe.ends)) {
      // As wide as a look, so that a look of a socket is taken in one step; a caller's pipe stays
      // as it is.
      if (PipeRoom(lookPipe.ends[1]) < kLookSize) {
        Widen(lookPipe.ends[1], kLookSize);
      }
      lookPipe.room = std::clamp(PipeRoom(lookPipe.ends[1]), std::size_t{4096}, kLookSize);
      sink = OpenSink();
    }
  }
  return lookPipe.ends[0] >= 0;
}

/// Takes bytes from standard input into `buffer` as a look that reads what it shows.
[[nodiscard]] int TakeInto(std::span<char> buffer, Look& taken) {
  std::size_t count = 0;
  const int error = ReadOnce(STDIN_FILENO, buffer, count);
  const std::span<char> read = buffer.first(std::min(count, buffer.size()));
  taken = {read, read.size()};
  return error;
}

/// Takes the shown bytes up to `count` off standard input by reading them: the exact way any
/// stream allows, and a packet-mode pipe loses only what followed the line end in its packet.
[[nodiscard]] int TakeByReading(Look& shown, std::size_t count) {
  if (shown.taken >= count) {
    return 0;
  }
  const std::size_t left = std::min(count - shown.taken, lookBuffer.size());
  const int error = ReadAll(STDIN_FILENO, std::span(lookBuffer).first(left));
  shown.taken = count;
  return error;
}

/// Empties the look pipe of the `count` bytes it holds: into the sink, or by reading them.
[[nodiscard]] int DrainLookPipe(std::size_t count) {
  while (count > 0) {
    std::size_t drained = 0;
    if (sink < 0 || Retry(
                        lookPipe.ends[0], false,
                        [&] { return Splice(lookPipe.ends[0], sink, count); }, drained) != 0) {
      if (sink >= 0) {
        ::close(sink);  // refused: the rest is read
        sink = -1;
      }
      const std::size_t step = std::min(count, lookBuffer.size());
      if (const int error =
              ReadOnce(lookPipe.ends[0], std::span(lookBuffer).first(step), drained)) {
        return error;
      }
    }
    if (drained == 0) {
      return EIO;  // the look pipe holds what it was given
    }
    count -= drained;
  }
  return 0;
}

// Each path's two rules, side by side: its look, which shows what standard input holds next, and
// its consume, which takes the first `count` shown bytes off standard input and not one more. Each
// returns 0, the error code, or kRefused.

/// A file: a block read at once, and moved back over what followed the line end.
[[nodiscard]] int LookIntoFile(Look& shown) {
  return TakeInto(lookBuffer, shown);
}

[[nodiscard]] int GiveBackToFile(Look& shown, std::size_t count) {
  if (shown.taken > count) {
    if (::lseek(STDIN_FILENO, -static_cast<off_t>(shown.taken - count), SEEK_CUR) == -1) {
      return errno;
    }
    shown.taken = count;
  }
  return 0;
}

/// A pipe: duplicated into the look pipe and read there, then taken exactly, straight into the
/// sink where there is one.
[[nodiscard]] int LookIntoPipe(Look& shown) {
  if (!OpenLookPipe()) {
    return kRefused;
  }
  std::size_t count = 0;
  if (Retry(
          STDIN_FILENO, false, [] { return Tee(STDIN_FILENO, lookPipe.ends[1], lookPipe.room); },
          count) != 0) {
    return kRefused;
  }
  const std::span<char> teed = std::span(lookBuffer).first(std::min(count, lookBuffer.size()));
  shown = {teed, 0};
  return ReadAll(lookPipe.ends[0], teed);
}

/// Takes the shown bytes up to `count` off standard input without copying them: `straight` into
/// the sink (from a pipe), or through the look pipe, which is then drained (from a socket, or
/// where there is no sink).
[[nodiscard]] int SpliceAway(Look& shown, std::size_t count, bool straight) {
  while (shown.taken < count) {
    if (!straight && !OpenLookPipe()) {
      return TakeByReading(shown, count);
    }
    const std::size_t wanted = count - shown.taken;
    const int into = straight ? sink : lookPipe.ends[1];
    const std::size_t step = straight ? wanted : std::min(wanted, lookPipe.room);
    std::size_t moved = 0;
    if (Retry(
            STDIN_FILENO, false, [&] { return Splice(STDIN_FILENO, into, step); }, moved) != 0) {
      return kRefused;
    }
    if (moved == 0) {
      return 0;  // the end of input came first
    }
    shown.taken += moved;
    if (const int error = straight ? 0 : DrainLookPipe(moved)) {
      return error;
    }
  }
  return 0;
}

[[nodiscard]] int TakeFromPipe(Look& shown, std::size_t count) {
  return SpliceAway(shown, count, sink >= 0);
}

/// A stream socket: peeked at, then taken exactly. The peek shows what waits without waiting for
/// more; when nothing does, it waits for one byte, so that a low-water mark above what has come
/// does not hold the wait up.
[[nodiscard]] int PeekIntoStream(Look& shown) {
  for (;;) {
    const ssize_t count =
        ::recv(STDIN_FILENO, lookBuffer.data(), lookBuffer.size(), MSG_PEEK | MSG_DONTWAIT);
    if (count >= 0) {
      shown = {std::span(lookBuffer).first(std::min(static_cast<std::size_t>(count), kLookSize)),
               0};
      return 0;
    }
    if (errno == EINTR) {
      continue;
    }
    std::size_t first = 0;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) ||
        Retry(
            STDIN_FILENO, false,
            [] { return ::recv(STDIN_FILENO, lookBuffer.data(), 1, MSG_PEEK); }, first) != 0) {
      return kRefused;
    }
    if (first == 0) {
      shown = {};
      return 0;  // the end of input
    }
  }
}

[[nodiscard]] int TakeFromStream(Look& shown, std::size_t count) {
  return SpliceAway(shown, count, false);
}

/// Room for a message of `size` bytes, which cannot be read in parts: the look buffer, or a
/// mapping of its own for a larger one (the look buffer where none can be had).
std::span<char> RoomForMessage(std::size_t size) {
  static std::span<char> mapped;
  if (size > lookBuffer.size() && size > mapped.size()) {
    if (!mapped.empty()) {
      ::munmap(mapped.data(), mapped.size());
    }
    void* const room =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mapped = room == MAP_FAILED ? std::span<char>() : std::span(static_cast<char*>(room), size);
  }
  return size > lookBuffer.size() && !mapped.empty() ? mapped : std::span(lookBuffer);
}

/// A datagram, a sequenced packet or a packet of a packet-mode pipe: read whole, whatever its
/// size, where the system tells the size first. An empty message reads as the end of input, as
/// it does to any reader.
[[nodiscard]] int LookAtMessage(Look& shown) {
  std::size_t size = 0;
  const int sized = Retry(
      STDIN_FILENO, false, [] { return ::recv(STDIN_FILENO, nullptr, 0, MSG_PEEK | MSG_TRUNC); },
      size);
  return TakeInto(RoomForMessage(sized == 0 ? size : 0), shown);
}

/// What a look that reads what it shows has taken stays taken: a byte, or a whole message.
[[nodiscard]] int KeepWhole(Look& /*shown*/, std::size_t /*count*/) {
  return 0;
}

/// A terminal that may answer a read at once with nothing (non-canonical, VMIN 0), which is not
/// the end of input: waited on, then read a byte at a time.
[[nodiscard]] int AwaitByte(Look& shown) {
  // Where the system refuses to wait, the read itself decides, as it would for any reader.
  (void)AwaitReady(STDIN_FILENO, false);
  return TakeInto(std::span(lookBuffer).first(1), shown);
}

/// Anything else: a byte at a time.
[[nodiscard]] int LookAtByte(Look& shown) {
  return TakeInto(std::span(lookBuffer).first(1), shown);
}

/// How many bytes wait in `fd`; 0 where the system does not tell.
std::size_t BytesWaiting(int fd) {
  int count = 0;
  return ::ioctl(fd, FIONREAD, &count) == 0 && count > 0 ? static_cast<std::size_t>(count) : 0;
}

/// A pipe that cannot be looked at: a byte at a time. A pipe in packet mode, which its reader
/// cannot be told, shows itself when a one-byte read takes more than that byte off it (the rest of
/// its packet): from then on it is read a whole packet at a time.
[[nodiscard]] int LookAtPipeByte(Look& shown) {
  std::size_t before = BytesWaiting(STDIN_FILENO);
  if (before == 0) {
    (void)AwaitReady(STDIN_FILENO, false);  // where the system refuses to wait, the read does
    before = BytesWaiting(STDIN_FILENO);
  }
  const int error = LookAtByte(shown);
  if (error == 0 && shown.taken == 1 && before > 1 && BytesWaiting(STDIN_FILENO) + 1 < before) {
    inputPaths.first = InputPath::messages;
  }
  return error;
}

struct PathRules {
  int (*look)(Look& shown);
  int (*consume)(Look& shown, std::size_t count);
};

PathRules RulesOf(InputPath path) {
  switch (path) {
    case InputPath::file:
      return {LookIntoFile, GiveBackToFile};
    case InputPath::pipe:
      return {LookIntoPipe, TakeFromPipe};
    case InputPath::stream:
      return {PeekIntoStream, TakeFromStream};
    case InputPath::messages:
      return {LookAtMessage, KeepWhole};
    case InputPath::awaited:
      return {AwaitByte, KeepWhole};
    case InputPath::pipeBytes:
      return {LookAtPipeByte, KeepWhole};
    case InputPath::bytes:
      break;
  }
  return {LookAtByte, KeepWhole};
}

/// The paths for standard input, from what it is.
InputPaths PathsFor(const struct stat& status) {
  if ((S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) &&
      ::lseek(STDIN_FILENO, 0, SEEK_CUR) != -1) {
    return {InputPath::file};
  }
  if (S_ISFIFO(status.st_mode)) {
    return {InputPath::pipe, InputPath::pipeBytes};
  }
  if (S_ISSOCK(status.st_mode)) {
    int type = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &size) != 0) {
      return {};
    }
    return type == SOCK_STREAM ? InputPaths{InputPath::stream}
                               : InputPaths{InputPath::messages, InputPath::messages};
  }
  termios mode{};
  if (S_ISCHR(status.st_mode) && ::tcgetattr(STDIN_FILENO, &mode) == 0 &&
      (mode.c_lflag & ICANON) == 0 && mode.c_cc[VMIN] == 0) {
    return {InputPath::awaited};
  }
  return {};
}

/// Goes on by the fallback path, for good.
void FallBack() {
  inputPaths.first = inputPaths.fallback;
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
  struct stat status {};
  if (!IsOpenFor(::fcntl(STDOUT_FILENO, F_GETFL), O_WRONLY) ||
      ::fstat(STDOUT_FILENO, &status) != 0) {
    return OutputKind::unusable;
  }
  return S_ISCHR(status.st_mode) ? OutputKind::interactive : OutputKind::batch;
}

bool OpenInput() {
  const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
  if (!IsOpenFor(flags, O_RDONLY)) {
    return false;
  }
  struct stat status {};
  inputPaths = ::fstat(STDIN_FILENO, &status) == 0 ? PathsFor(status) : InputPaths{};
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
  look = {};
  int error = RulesOf(inputPaths.first).look(look);
  if (error == kRefused) {
    FallBack();
    error = RulesOf(inputPaths.first).look(look);
  }
  shown = look.shown;
  return error;
}

int ConsumeInput(std::size_t count) {
  const int error = RulesOf(inputPaths.first).consume(look, count);
  if (error != kRefused) {
    return error;
  }
  FallBack();
  return TakeByReading(look, count);
}

std::uint64_t ClockReading() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U +
         static_cast<std::uint64_t>(now.tv_nsec);
}

void Exit(int exitCode) {
  std::exit(exitCode);
}

}  // namespace platform
