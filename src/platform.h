#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

/// The operating system as the program uses it: its standard streams, a clock and process exit.
/// Each system has its own implementation file; the build picks one.
namespace platform {

/// What a standard stream is, as far as the program's buffering and reading care.
enum class StreamKind {
  unusable,     ///< no handle, or one not open in the direction the program needs
  interactive,  ///< a character device: a terminal, or a device such as /dev/null
  rewindable,   ///< a regular file, whose position can be moved back
  sequential,   ///< anything else: a pipe, a socket
};

/// Prepares standard output for writing and tells what it is.
StreamKind OpenOutput();

/// Prepares standard input for reading and tells what it is.
StreamKind OpenInput();

/// Writes all of `bytes` to standard output, waiting while it is not ready.
/// Returns 0, or the system's error code for the failed write.
int WriteOutput(std::span<const char> bytes);

/// Reads at most `buffer.size()` bytes from standard input into `buffer`, waiting while none is
/// ready; `count` becomes 0 at the end of input. Returns 0, or the system's error code.
int ReadInput(std::span<char> buffer, std::size_t& count);

/// Moves the position of a rewindable standard input back by `count` bytes.
/// Returns 0, or the system's error code.
int UnreadInput(std::size_t count);

/// A clock reading fine enough to differ between two runs started back to back.
std::uint64_t ClockReading();

/// Ends the process with `exitCode`.
[[noreturn]] void Exit(int exitCode);

}  // namespace platform
