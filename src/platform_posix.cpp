// The program's system on POSIX systems: what every one of them has.
//
// The wait for Enter takes exactly the bytes through the line end, and leaves the rest for the
// next reader. Its ways of reading standard input that every POSIX system has, chosen once from
// what it is (the system's own file adds faster ones: platform_linux.cpp):
//
//   standard input                  look               consume       fallback
//   a file or block device          read a block       move back     bytes
//   a stream socket                 recv(MSG_PEEK)     read exactly  bytes
//   a datagram or packet socket     read a look        -             -
//   a raw terminal with VMIN 0      poll, read 1       -             -
//   anything else                   read 1             -             -
//
// A look that reads what it shows ("-") keeps what it read. A fast path falls back, for good,
// only when the system refuses one of its calls (Step::OfFastCall). A refusal-like code falls
// back where the fallback's reads would meet such an error of the input's again. A network
// socket's pending error is given once: there the code falls back only where the same call,
// made again, answers the same (RefusedAgain). Any other error is the input's answer and fails
// the wait, as it would fail a byte reader. A stream socket whose low-water mark is above 1 is
// peeked at in pauses, since the system wakes a waiting reader only at that mark.
#include "platform_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "platform.h"

namespace platform {

bool PosixWait::MayBeRefusal(int error) {
  switch (error) {
    case ENOSYS:
    case EPERM:
    case EACCES:
    case EINVAL:
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
      return true;
    default:
      return false;
  }
}

bool PosixWait::IsOtherKind(int error) {
  return error == ENOTSOCK || error == ESPIPE || error == ENOTTY;
}

namespace {

static_assert(sizeof(off_t) >= 8, "a file over 2 GiB needs 64-bit file offsets");
static_assert(sizeof(time_t) >= 8, "the clock goes on past 2038");

#ifdef O_PATH
/// A descriptor that names a file but can neither read nor write it.
constexpr int kPathOnly = O_PATH;
#else
constexpr int kPathOnly = 0;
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

void SleepFor(unsigned milliseconds) {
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

/// Whether standard input is a Unix socket, whose errors stay; a network socket's pending error
/// is given once, and is then gone, and one of a family the system does not tell may be one.
bool IsUnixSocket() {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  return ::getsockname(STDIN_FILENO, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
         address.ss_family == AF_UNIX;
}

/// What the socket on standard input is, by its type.
InputKind SocketKind() {
  const std::optional<int> type = SocketOption(SOL_SOCKET, SO_TYPE);
  if (!type) {
    return InputKind::untypedSocket;
  }
  return type == SOCK_STREAM ? InputKind::streamSocket : InputKind::messageSocket;
}

}  // namespace

std::optional<InputStatus> ReadableInput() {
  InputStatus input;
  input.flags = ::fcntl(STDIN_FILENO, F_GETFL);
  if (!CanBeUsedFor(input.flags, O_RDONLY)) {
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(STDIN_FILENO, &status) == 0) {
    input.status = status;
  }
  return input;
}

InputKind Prepare(PosixWait& wait, const struct stat& status) {
  if (S_ISSOCK(status.st_mode)) {
    wait.errorsStay = IsUnixSocket();
    wait.peeksInPauses = SocketOption(SOL_SOCKET, SO_RCVLOWAT).value_or(1) > 1;
    return SocketKind();
  }
  if ((S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) &&
      ::lseek(STDIN_FILENO, 0, SEEK_CUR) != -1) {
    return InputKind::file;
  }
  termios mode{};
  if (S_ISCHR(status.st_mode) && ::tcgetattr(STDIN_FILENO, &mode) == 0 &&
      (mode.c_lflag & ICANON) == 0 && mode.c_cc[VMIN] == 0) {
    return InputKind::rawTerminal;
  }
  return InputKind::other;
}

Step AwaitReady(int fd, bool forWriting, Pauses& pauses) {
  // A poll or select error speaks of the call, never of the descriptor, whose state comes back
  // as an event: so a refusal needs no proof here.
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
  if (error == 0 || PosixWait::MayBeRefusal(error)) {
    error = SelectReady(fd, forWriting);
  }
  if (error != 0 && PosixWait::MayBeRefusal(error)) {
    SleepFor(pauses.Next());
    return Step::Done();
  }
  return Step::Of(error);
}

int ReadOnceFrom(int fd, std::span<char> buffer, std::size_t& count) {
  return Retry(
      fd, false, [&] { return ::read(fd, buffer.data(), buffer.size()); }, count);
}

int ReadAllFrom(int fd, std::span<char> buffer) {
  while (!buffer.empty()) {
    std::size_t count = 0;
    if (const int error = ReadOnceFrom(fd, buffer, count)) {
      return error;
    }
    if (count == 0) {
      return 0;
    }
    buffer = buffer.subspan(std::min(count, buffer.size()));  // as the system promises
  }
  return 0;
}

std::optional<int> SocketOption(int level, int option) {
  int value = 0;
  socklen_t size = sizeof value;
  if (::getsockopt(STDIN_FILENO, level, option, &value, &size) != 0) {
    return std::nullopt;
  }
  return value;
}

std::span<char> RoomForMessage(PosixWait& wait, std::size_t size) {
  std::span<char>& mapped = wait.messageRoom;
  if (size > wait.lookBuffer.size() && size > mapped.size()) {
    if (!mapped.empty()) {
      ::munmap(mapped.data(), mapped.size());
    }
    void* const room =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mapped = room == MAP_FAILED ? std::span<char>() : std::span(static_cast<char*>(room), size);
  }
  return size > wait.lookBuffer.size() && !mapped.empty() ? mapped : std::span(wait.lookBuffer);
}

Step PeekIntoStream(PosixWait& wait) {
  const std::span<char> buffer(wait.lookBuffer);
  const auto peek = [&](int flags) {
    return ::recv(STDIN_FILENO, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT | flags);
  };
  for (Pauses pauses;;) {
    const ssize_t count = peek(0);
    if (count >= 0) {
      wait.look = {buffer.first(std::min(static_cast<std::size_t>(count), buffer.size())), 0};
      return Step::Done();
    }
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (error != EAGAIN && error != EWOULDBLOCK) {
      return Step::OfFastCall<PosixWait>(error, wait.errorsStay,
                                         [&] { return RefusedAgain(error, peek); });
    }
    if (wait.peeksInPauses) {
      SleepFor(pauses.Next());
      continue;
    }
    // Nothing has come: the peek waits for one byte, then looks again.
    std::size_t first = 0;
    const auto peekOne = [&](int flags) {
      return ::recv(STDIN_FILENO, buffer.data(), 1, MSG_PEEK | flags);
    };
    const Step waited = ProvenReceive(wait, peekOne, first);
    if (!waited.IsDone() || first == 0) {
      return waited;  // a failure, or the end of input
    }
  }
}

Step LookAtMessage(PosixWait& wait) {
  return TakeInto(wait, std::span(wait.lookBuffer));
}

Step AwaitByte(PosixWait& wait) {
  Pauses pauses;
  // Where the system cannot wait, the read itself decides, as it would for any reader.
  (void)AwaitReady(STDIN_FILENO, false, pauses);
  return TakeInto(wait, std::span(wait.lookBuffer).first(1));
}

int PosixWait::ReadOnce(std::span<char> into, std::size_t& count) {
  return ReadOnceFrom(STDIN_FILENO, into, count);
}

int PosixWait::MoveBack(std::size_t count) {
  return ::lseek(STDIN_FILENO, -static_cast<off_t>(count), SEEK_CUR) == -1 ? errno : 0;
}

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

std::uint64_t ClockReading() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U +
         static_cast<std::uint64_t>(now.tv_nsec);
}

void Exit(int exitCode) {
  PutBackInput();
  std::exit(exitCode);
}

}  // namespace platform
