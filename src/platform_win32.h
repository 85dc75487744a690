#pragma once

#include <cstdint>

/// What the Windows implementation decides from the system's answers, declared for its tests.
namespace platform {

/// How the Windows program reads the errors of its fast paths' calls, as the wait's machine asks
/// of a system (CallErrors in input_wait.h).
struct WindowsCalls {
  /// Whether `error` may mean that the system refuses the call, whatever handle it is given.
  [[nodiscard]] static bool MayBeRefusal(int error);
  /// Whether `error` says that standard input is not of the kind the call is for.
  [[nodiscard]] static bool IsOtherKind(int error);
};

/// What the result of a read of standard input means for the wait.
enum class ReadMeaning {
  data,           ///< bytes came
  endOfInput,     ///< nothing more will come: the end, or a writer that has gone
  nothingYet,     ///< a non-blocking pipe holds nothing for now: wait, then read again
  interrupted,    ///< Ctrl+C ended a console read, which ends the process by itself: read again
  messageGoesOn,  ///< bytes came, and the message they belong to goes on past them
  failure,        ///< the read failed: the wait fails with the error
};

/// The meaning of a ReadFile on standard input that returned `succeeded` having read `count`
/// bytes, with `lastError` the thread's last error after it (cleared before the call).
[[nodiscard]] ReadMeaning MeaningOfRead(bool succeeded, std::uint32_t count,
                                        std::uint32_t lastError);

}  // namespace platform
