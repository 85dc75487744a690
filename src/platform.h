#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

/// The operating system as the program uses it: its standard streams, a clock and process exit.
/// Each system has its own implementation file; the build picks one.
namespace platform {

/// What standard output is, as far as the program's buffering cares.
enum class OutputKind {
  unusable,     ///< no handle, or one not open for writing
  interactive,  ///< a character device: a terminal, or a device such as /dev/null
  batch,        ///< a file, a pipe or a socket
};

/// Sets the process's start-up policy, once, before anything else: a write that fails must show
/// as a failed write, not end the process. Returns 0, or the system's error code.
int Start();

/// Prepares standard output for writing and tells what it is.
OutputKind OpenOutput();

/// Prepares standard input for reading, choosing how the wait reads it; whether it is open for
/// reading.
bool OpenInput();

/// Writes all of `bytes` to standard output, waiting while it is not ready.
/// Returns 0, or the system's error code for the failed write.
int WriteOutput(std::span<const char> bytes);

/// Shows in `buffer` what standard input holds next, waiting while nothing is ready; `count`
/// becomes the number of bytes shown, 0 at the end of input. Returns 0, or the system's error
/// code. What is shown counts as read only through ConsumeInput.
int LookAtInput(std::span<char> buffer, std::size_t& count);

/// Reads the first `count` bytes that LookAtInput last showed, so that the next reader of
/// standard input starts right after them (a message, which cannot be split, is read whole).
/// Returns 0, or the system's error code.
int ConsumeInput(std::size_t count);

/// A clock reading fine enough to differ between two runs started back to back.
std::uint64_t ClockReading();

/// Ends the process with `exitCode`.
[[noreturn]] void Exit(int exitCode);

}  // namespace platform
