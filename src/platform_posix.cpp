#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

/// Whether `fd` is open in an access mode other than `wrongMode`.
bool IsOpenExceptFor(int fd, int wrongMode) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != wrongMode;
}

StreamKind KindOf(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return StreamKind::unusable;
  }
  if (S_ISCHR(status.st_mode)) {
    return StreamKind::interactive;
  }
  return S_ISREG(status.st_mode) ? StreamKind::rewindable : StreamKind::sequential;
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

}  // namespace

StreamKind OpenOutput() {
  // A reader that has gone away must show as a failed write (EPIPE), not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  return IsOpenExceptFor(STDOUT_FILENO, O_RDONLY) ? KindOf(STDOUT_FILENO) : StreamKind::unusable;
}

StreamKind OpenInput() {
  return IsOpenExceptFor(STDIN_FILENO, O_WRONLY) ? KindOf(STDIN_FILENO) : StreamKind::unusable;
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

int ReadInput(std::span<char> buffer, std::size_t& count) {
  for (;;) {
    const ssize_t read = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (read >= 0) {
      count = static_cast<std::size_t>(read);
      return 0;
    }
    if (const int error = GoOnAfter(STDIN_FILENO, POLLIN)) {
      return error;
    }
  }
}

int UnreadInput(std::size_t count) {
  return ::lseek(STDIN_FILENO, -static_cast<off_t>(count), SEEK_CUR) == -1 ? errno : 0;
}

std::uint64_t ClockReading() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

void Exit(int exitCode) {
  std::exit(exitCode);
}

}  // namespace platform
