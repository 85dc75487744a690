#pragma once

// The seam between the generic POSIX file (platform_posix.cpp), which alone reads standard input
// exactly on any POSIX system, and the file of the system's own fast paths (platform_linux.cpp;
// platform_bsd.cpp, which has none yet). Private to those files.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <optional>

#include "input_wait.h"

namespace platform {

/// How the wait reads standard input: the paths of every POSIX system, then those of the system's
/// own (the tables at the top of the two files).
enum class InputPath {
  file,
  bytes,
  awaited,
  streamSocket,
  messages,
  pipe,
  splicedBytes,
  unixStream,
  tcpStream,
  sizedMessages,
  packets,
};

/// The wait's state that every POSIX system has; a system's fast paths keep theirs beside it.
struct WaitState : WaitCore<InputPath> {
  using Path = InputPath;

  [[nodiscard]] static int ReadOnce(std::span<char> into, std::size_t& count);
  [[nodiscard]] static int MoveBack(std::size_t count);
  [[nodiscard]] static Rules<WaitState> RulesOfOwn(InputPath path);

  /// A mapping of its own for a message larger than the look buffer.
  std::span<char> messageRoom;
  /// Whether a stream socket's low-water mark is above 1, so that it is peeked at in pauses.
  bool peeksInPauses = false;
  /// A socket of the program's own on which a refused receive is proven: unbound and
  /// non-blocking, so that every receive the system allows answers at once that nothing has come.
  int provingSocket = -1;
  bool provingSocketTried = false;
};

// What the generic file gives the system's own.

/// Waits until `fd` is ready for reading or, `forWriting`, for writing. Where the system refuses
/// poll, select does the same; where it refuses both, the wait is the next of `pauses`.
[[nodiscard]] Step AwaitReady(int fd, bool forWriting, Pauses& pauses);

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
[[nodiscard]] int ReadOnceFrom(int fd, std::span<char> buffer, std::size_t& count);

/// Reads all of `buffer` from `fd`, where that many bytes are known to wait, or up to the end of
/// input; returns 0 or the error code.
[[nodiscard]] int ReadAllFrom(int fd, std::span<char> buffer);

/// The value of the socket option `option` of standard input; nothing where it has none, or the
/// system does not tell.
[[nodiscard]] std::optional<int> SocketOption(int level, int option);

/// Whether the errors of the socket on standard input stay, to be given again to the next call: a
/// Unix socket's do; a network socket's pending error is given once, and is then gone, and one of
/// a family the system does not tell may be such a socket.
[[nodiscard]] bool SocketErrorsStay();

/// An unbound, non-blocking Unix datagram socket of the wait's own, on which every receive that
/// the system allows answers at once; -1 where none can be had.
[[nodiscard]] int OpenProvingSocket();

/// Whether `receive`, a receive made the same way as the one that failed on standard input, is
/// refused on the wait's proving socket too. Where no such socket can be had, whether the error
/// stays with standard input, so that the fallback meets it again.
template <typename Receive>
[[nodiscard]] bool RefusedOnOwnSocket(WaitState& state, Receive receive) {
  if (!state.provingSocketTried) {
    state.provingSocketTried = true;
    state.provingSocket = OpenProvingSocket();
  }
  if (state.provingSocket < 0) {
    return SocketErrorsStay();
  }
  return receive(state.provingSocket) < 0 && MayBeRefusal(errno);
}

/// A stream socket: peeked at, without waiting for more than has come.
[[nodiscard]] Step PeekIntoStream(WaitState& state);

/// Room for a message of `size` bytes, which cannot be read in parts: the look buffer, or the
/// wait's mapping for a larger one (the look buffer where none can be had).
[[nodiscard]] std::span<char> RoomForMessage(WaitState& state, std::size_t size);

// What the system's own file gives the generic one.

/// The route for standard input, of status `status` and status flags `flags` (-1 where the system
/// did not tell), where the system has a faster one than `generic`, the generic route.
[[nodiscard]] Route<InputPath> SystemRouteFor(const struct stat& status, int flags,
                                              Route<InputPath> generic);

/// The rules of the system's own paths.
[[nodiscard]] Rules<WaitState> SystemRulesOf(InputPath path);

/// Puts back what the wait changed of the caller's standard input, before the program ends.
void PutBackInput();

}  // namespace platform
