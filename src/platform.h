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

/// The most the wait looks at in one step, but for a message, which is shown whole.
inline constexpr std::size_t kLookSize = std::size_t{256} * 1024;

/// Sets the process's start-up policy, before anything else: a failed write must show as one, not
/// end the process. Returns 0, or the system's error code.
[[nodiscard]] int Start();

/// Prepares standard output for writing and tells what it is.
[[nodiscard]] OutputKind OpenOutput();

/// Chooses how the wait reads standard input; whether it is open for reading.
[[nodiscard]] bool OpenInput();

/// Writes all of `bytes` to standard output, waiting while it is not ready. Returns 0, or the
/// system's error code.
[[nodiscard]] int WriteOutput(std::span<const char> bytes);

/// Shows what standard input holds next, waiting while nothing is ready. `shown` stays valid until
/// the next call, and is empty at the end of input. Nothing counts as read until ConsumeInput.
/// Returns 0, or the system's error code.
[[nodiscard]] int LookAtInput(std::span<const char>& shown);

/// Reads the first `count` bytes that LookAtInput last showed, so that the next reader starts
/// right after them; a message is read whole. Returns 0, or the system's error code.
[[nodiscard]] int ConsumeInput(std::size_t count);

/// Puts back what the wait changed of the caller's standard input, once the wait is over.
void PutBackInput();

/// A clock reading fine enough to differ between two runs started back to back.
[[nodiscard]] std::uint64_t ClockReading();

/// Ends the process with `exitCode`.
[[noreturn]] void Exit(int exitCode);

}  // namespace platform
