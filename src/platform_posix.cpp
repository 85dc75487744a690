#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

/// How the wait reads standard input, so that it takes exactly the bytes through the line end.
enum class InputPath {
  file,      ///< read in blocks, then moved back over what came after the line end
  pipe,      ///< looked at through a pipe that shares its bytes, then consumed exactly
  stream,    ///< a stream socket: looked at without being read, then consumed exactly
  messages,  ///< a datagram or sequenced-packet socket: a whole message at a time
  terminal,  ///< waited on, then read a byte at a time
  bytes,     ///< anything else: a byte at a time
};

InputPath inputPath = InputPath::bytes;
/// What the last look showed, and how many of its bytes the look itself has read already.
std::span<char> shown;
std::size_t readByLook = 0;

static_assert(sizeof(off_t) >= 8, "a file over 2 GiB needs 64-bit file offsets");

#ifdef O_PATH
/// A Linux descriptor that names a file but can neither read nor write it.
constexpr int kPathOnly = O_PATH;
#else
constexpr int kPathOnly = 0;
#endif

/// Whether `fd` is open in `mode` (O_RDONLY or O_WRONLY), or for both reading and writing.
bool IsOpenFor(int fd, int mode) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || (flags & kPathOnly) != 0) {
    return false;
  }
  return (flags & O_ACCMODE) == mode || (flags & O_ACCMODE) == O_RDWR;
}

/// Waits until a non-blocking `fd` is ready for `events`; returns 0 or the error code.
int AwaitReady(int fd, short events) {
  pollfd watched{fd, events, 0};
  while (::poll(&watched, 1, -1) < 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

/// After a failed call on `fd`: 0 when it was only interrupted or delayed and may go on,
/// else its error code.
int GoOnAfter(int fd, short events) {
  if (errno == EINTR) {
    return 0;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    return AwaitReady(fd, events);
  }
  return errno;
}

/// Repeats `call`, a call that takes bytes from standard input, while it is interrupted or, on a
/// non-blocking input, delayed; `count` becomes what it returned. Returns 0 or the error code.
template <typename Call>
int TakeInput(Call call, std::size_t& count) {
  for (;;) {
    const ssize_t result = call();
    if (result >= 0) {
      count = static_cast<std::size_t>(result);
      return 0;
    }
    if (const int error = GoOnAfter(STDIN_FILENO, POLLIN)) {
      return error;
    }
  }
}

/// Reads all of `buffer` from `fd`, where that many bytes are known to wait; returns 0 or the
/// error code.
int ReadAll(int fd, std::span<char> buffer) {
  while (!buffer.empty()) {
    std::size_t count = 0;
    if (const int error =
            TakeInput([&] { return ::read(fd, buffer.data(), buffer.size()); }, count)) {
      return error;
    }
    if (count == 0) {
      return 0;
    }
    buffer = buffer.subspan(count);
  }
  return 0;
}

/// Waits until the terminal on standard input has a byte to read, or has hung up: a terminal in
/// raw mode may answer a read at once with no byte, which is not the end of input.
int AwaitTerminalInput() {
#ifdef __APPLE__
  // poll cannot watch a terminal here.
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    if (::select(STDIN_FILENO + 1, &readable, nullptr, nullptr, nullptr) >= 0) {
      return 0;
    }
    if (errno != EINTR) {
      return errno;
    }
  }
#else
  return AwaitReady(STDIN_FILENO, POLLIN);
#endif
}

/// Makes the look pipe and opens the sink, where the system has them; whether both are ready.
bool OpenLookPipe();
/// Gives a pipe on standard input room for a long line's larger steps, where the system allows it.
void WidenInputPipe();
/// Shows what a pipe on standard input holds without reading it.
int LookIntoPipe(std::span<char> buffer, std::size_t& count);
/// Consumes `count` bytes of standard input, known to wait there, without copying them: a pipe
/// straight into the sink, a socket through the look pipe.
int SpliceAway(std::size_t count);

bool lookPipeOpen = false;

#ifdef __linux__
/// A pipe of the program's own: tee(2) shares into it what a pipe on standard input holds without
/// reading it, and consumed bytes of a stream socket pass through it on their way to the sink.
int lookPipe[2] = {-1, -1};
/// /dev/null, where consumed bytes go without being copied out of the system.
int sink = -1;
/// How much a pipe holds while a long line is looked at: larger steps, fewer of them.
constexpr int kPipeSize = 1 << 20;

/// Gives the pipe `fd` room for at least kPipeSize bytes, where the system allows it.
void Widen(int fd) {
  if (::fcntl(fd, F_GETPIPE_SZ) < kPipeSize) {
    ::fcntl(fd, F_SETPIPE_SZ, kPipeSize);
  }
}

bool OpenLookPipe() {
  if (::pipe2(lookPipe, O_CLOEXEC) != 0) {
    return false;
  }
  Widen(lookPipe[1]);
  sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return sink >= 0;
}

void WidenInputPipe() {
  Widen(STDIN_FILENO);
}

int LookIntoPipe(std::span<char> buffer, std::size_t& count) {
  if (const int error =
          TakeInput([&] { return ::tee(STDIN_FILENO, lookPipe[1], buffer.size(), 0); }, count)) {
    return error;
  }
  return ReadAll(lookPipe[0], buffer.first(count));
}

/// Moves all of the `count` bytes that the look pipe holds to the sink.
int DrainLookPipe(std::size_t count) {
  while (count > 0) {
    const ssize_t moved = ::splice(lookPipe[0], nullptr, sink, nullptr, count, 0);
    if (moved <= 0) {
      return moved == 0 ? 0 : errno;
    }
    count -= static_cast<std::size_t>(moved);
  }
  return 0;
}

int SpliceAway(std::size_t count) {
  const bool straight = inputPath == InputPath::pipe;
  while (count > 0) {
    const std::size_t step = std::min<std::size_t>(count, kPipeSize);
    const int into = straight ? sink : lookPipe[1];
    std::size_t moved = 0;
    if (const int error = TakeInput(
            [&] { return ::splice(STDIN_FILENO, nullptr, into, nullptr, step, 0); }, moved)) {
      return error;
    }
    if (moved == 0) {
      return 0;
    }
    if (const int error = straight ? 0 : DrainLookPipe(moved)) {
      return error;
    }
    count -= moved;
  }
  return 0;
}
#else
bool OpenLookPipe() {
  return false;
}

void WidenInputPipe() {}

int LookIntoPipe(std::span<char>, std::size_t&) {
  return ENOSYS;
}

int SpliceAway(std::size_t) {
  return ENOSYS;
}
#endif

/// Consumes `count` bytes of standard input that the last look showed but did not read.
int Discard(std::size_t count) {
  if (lookPipeOpen) {
    return SpliceAway(count);
  }
  return ReadAll(STDIN_FILENO, shown.subspan(readByLook, count));
}

/// How to read a socket: a stream can be looked at, a message must be read whole.
InputPath SocketPath() {
  int type = 0;
  socklen_t size = sizeof type;
  if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &size) != 0) {
    return InputPath::bytes;
  }
  return type == SOCK_STREAM ? InputPath::stream : InputPath::messages;
}

InputPath PathFor(const struct stat& status) {
  if (S_ISREG(status.st_mode)) {
    return InputPath::file;
  }
  if (S_ISFIFO(status.st_mode)) {
    lookPipeOpen = OpenLookPipe();
    if (!lookPipeOpen) {
      return InputPath::bytes;
    }
    WidenInputPipe();
    return InputPath::pipe;
  }
  if (S_ISSOCK(status.st_mode)) {
    const InputPath path = SocketPath();
    lookPipeOpen = path == InputPath::stream && OpenLookPipe();
    return path;
  }
  if (S_ISCHR(status.st_mode) && ::isatty(STDIN_FILENO) == 1) {
    return InputPath::terminal;
  }
  return InputPath::bytes;
}

/// Reads into `buffer` as a look that takes its bytes; returns 0 or the error code.
int ReadAsLook(std::span<char> buffer, std::size_t& count) {
  const int error =
      TakeInput([&] { return ::read(STDIN_FILENO, buffer.data(), buffer.size()); }, count);
  readByLook = count;
  return error;
}

/// Shows what standard input holds next, in the way its path allows.
int Look(std::span<char> buffer, std::size_t& count) {
  switch (inputPath) {
    case InputPath::pipe:
      return LookIntoPipe(buffer, count);
    case InputPath::stream:
      return TakeInput([&] { return ::recv(STDIN_FILENO, buffer.data(), buffer.size(), MSG_PEEK); },
                       count);
    case InputPath::file:
    case InputPath::messages:
      return ReadAsLook(buffer, count);
    case InputPath::terminal:
      if (const int error = AwaitTerminalInput()) {
        return error;
      }
      return ReadAsLook(buffer.first(1), count);
    case InputPath::bytes:
      break;
  }
  return ReadAsLook(buffer.first(1), count);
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
  if (!IsOpenFor(STDOUT_FILENO, O_WRONLY) || ::fstat(STDOUT_FILENO, &status) != 0) {
    return OutputKind::unusable;
  }
  return S_ISCHR(status.st_mode) ? OutputKind::interactive : OutputKind::batch;
}

bool OpenInput() {
  struct stat status {};
  if (!IsOpenFor(STDIN_FILENO, O_RDONLY) || ::fstat(STDIN_FILENO, &status) != 0) {
    return false;
  }
  inputPath = PathFor(status);
  return true;
}

int WriteOutput(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    } else if (const int error = GoOnAfter(STDOUT_FILENO, POLLOUT)) {
      return error;
    }
  }
  return 0;
}

int LookAtInput(std::span<char> buffer, std::size_t& count) {
  count = 0;
  readByLook = 0;
  const int error = Look(buffer, count);
  shown = buffer.first(count);
  return error;
}

int ConsumeInput(std::size_t count) {
  if (count > readByLook) {
    return Discard(count - readByLook);
  }
  if (count < readByLook && inputPath == InputPath::file) {
    const auto back = static_cast<off_t>(readByLook - count);
    return ::lseek(STDIN_FILENO, -back, SEEK_CUR) == -1 ? errno : 0;
  }
  return 0;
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
