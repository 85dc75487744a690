#pragma once

// The seam between the generic POSIX file (platform_posix.cpp), which alone reads standard input
// exactly on any POSIX system, and the system's own (platform_linux.cpp, platform_bsd.cpp), which
// holds the one wait state and adds the fast paths. Private to those files.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <concepts>
#include <optional>

#include "input_wait.h"

namespace platform {

/// What every POSIX system's wait holds, and how it reads its errors; each system's builds on it.
struct PosixWait : WaitCore {
  [[nodiscard]] static bool MayBeRefusal(int error);
  [[nodiscard]] static bool IsOtherKind(int error);
  [[nodiscard]] static int ReadOnce(std::span<char> into, std::size_t& count);
  [[nodiscard]] static int MoveBack(std::size_t count);

  /// A mapping of its own for a message larger than the look buffer.
  std::span<char> messageRoom;
  /// Whether a stream socket's low-water mark is above 1, so that it is peeked at in pauses.
  bool peeksInPauses = false;
};

/// Standard input, open for reading: its status flags (-1 where the system did not tell), and its
/// status where it did.
struct InputStatus {
  int flags = -1;
  std::optional<struct stat> status;
};

/// What standard input is, as the ways of reading that every POSIX system has tell it apart.
enum class InputKind {
  file,           ///< a file or block device whose position moves
  streamSocket,   ///< a stream socket
  messageSocket,  ///< a socket of datagrams or sequenced packets
  untypedSocket,  ///< a socket whose type the system does not tell
  rawTerminal,    ///< a terminal that may answer a read at once with nothing (VMIN 0)
  other,          ///< anything else: a pipe, a terminal, a device
};

// What the generic file gives the system's own.

/// Standard input, where it is open for reading; nothing where it is not.
[[nodiscard]] std::optional<InputStatus> ReadableInput();

/// Prepares `wait` for standard input of `status`, and tells what it is.
[[nodiscard]] InputKind Prepare(PosixWait& wait, const struct stat& status);

/// Waits until `fd` is ready for reading, or for writing: by poll, by select where poll is
/// refused, by the next of `pauses` where both are.
[[nodiscard]] Step AwaitReady(int fd, bool forWriting, Pauses& pauses);

/// Repeats `call` on `fd` while the system interrupts or delays it; `count` becomes what it
/// returned. Returns 0 or the error code.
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

/// Reads into `buffer` from `fd` once, as Retry repeats it.
[[nodiscard]] int ReadOnceFrom(int fd, std::span<char> buffer, std::size_t& count);

/// Reads all of `buffer` from `fd`, where that many bytes are known to wait, or up to the end.
[[nodiscard]] int ReadAllFrom(int fd, std::span<char> buffer);

/// Standard input's socket option `option`, where the system tells it.
[[nodiscard]] std::optional<int> SocketOption(int level, int option);

/// Whether `error`, which `receive(0)` gave on standard input, is the system's refusal of it. The
/// call that reports a network socket's pending error spends it; a refusal answers the same
/// again, to `receive(MSG_DONTWAIT)`, the same receive made without waiting.
template <typename Receive>
[[nodiscard]] bool RefusedAgain(int error, Receive receive) {
  ssize_t again = 0;
  while ((again = receive(MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  return again < 0 && errno == error;
}

/// `receive(0)`, a receive on standard input, as Retry repeats it; `count` becomes what it
/// returned. Its refusal-like code is a refusal where standard input's errors stay, or where the
/// receive made again answers the same (RefusedAgain).
template <typename Receive>
[[nodiscard]] Step ProvenReceive(const PosixWait& wait, Receive receive, std::size_t& count) {
  const int error = Retry(
      STDIN_FILENO, false, [&] { return receive(0); }, count);
  return Step::OfFastCall<PosixWait>(error, wait.errorsStay,
                                     [&] { return RefusedAgain(error, receive); });
}

/// Room for a whole message of `size` bytes: the look buffer, or a mapping for a larger one where
/// one can be had.
[[nodiscard]] std::span<char> RoomForMessage(PosixWait& wait, std::size_t size);

// The looks of the paths that every POSIX system has; their consumes are the shared ones.

/// A stream socket: peeked at, without waiting for more than has come.
[[nodiscard]] Step PeekIntoStream(PosixWait& wait);

/// A socket of messages whose size is not told: as much of each as a look holds.
[[nodiscard]] Step LookAtMessage(PosixWait& wait);

/// A raw terminal, whose read may answer at once with nothing: waited on, then read a byte.
[[nodiscard]] Step AwaitByte(PosixWait& wait);

/// `Look`, one of the looks above, as a rule of a system's wait.
template <std::derived_from<PosixWait> Wait, Step (*Look)(PosixWait&)>
[[nodiscard]] Step PosixLook(Wait& wait) {
  return Look(wait);
}

}  // namespace platform
