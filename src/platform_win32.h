#pragma once

#include <cstdint>

/// What the Windows implementation decides from the system's answers, declared for its tests.
namespace platform {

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
