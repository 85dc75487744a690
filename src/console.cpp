#include "console.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "error_report.h"
#include "platform.h"

namespace console {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr char kLineFeed = '\n';
constexpr char kEndOfInputByte = 26;
constexpr int kNoOutputStream = 105;
constexpr int kNoInputStream = 104;

// Not the C stream's buffer: stdio neither goes on after an interrupted or non-blocking write nor
// keeps the system's error code of a failed one.
/// Standard output's buffer; the bytes it holds await a write-out.
std::array<char, 128> held;
std::size_t heldCount = 0;
bool outputOpened = false;
platform::StreamKind outputKind = platform::StreamKind::unusable;
/// The error code of the first failure in the statement being written; later pieces are skipped.
int pendingError = 0;

/// Writes out and empties the buffer; returns 0 or the error code.
int WriteOutHeld() {
  const int error = platform::WriteOutput({held.data(), heldCount});
  heldCount = 0;
  return error;
}

/// Opens standard output on first use; whether the statement being written can go on.
bool ReadyToWrite() {
  if (!outputOpened) {
    outputOpened = true;
    outputKind = platform::OpenOutput();
    if (outputKind == platform::StreamKind::unusable) {
      pendingError = kNoOutputStream;
    }
  }
  return pendingError == 0;
}

/// Stops the program after a failed statement: what is held is written out, then the report;
/// neither write is tested, since nothing more could be done about their failure.
[[noreturn]] void Fail(Statement statement, int errorCode) {
  if (heldCount > 0 && outputKind != platform::StreamKind::unusable) {
    WriteOutHeld();
  }
  const int number = ErrorNumber(errorCode);
  platform::WriteOutput(FormatErrorReport(number, static_cast<std::uint32_t>(statement)));
  platform::Exit(number);
}

/// Reads standard input through the first line feed or end-of-input byte and not one byte more;
/// returns 0 or the error code.
int DiscardLine() {
  const platform::StreamKind kind = platform::OpenInput();
  if (kind == platform::StreamKind::unusable) {
    return kNoInputStream;
  }
  // A file is read in blocks and repositioned; a pipe or terminal cannot give back what it gave.
  static std::array<char, 64 * 1024> block;
  const std::size_t readSize = kind == platform::StreamKind::rewindable ? block.size() : 1;
  for (;;) {
    std::size_t count = 0;
    if (const int error = platform::ReadInput({block.data(), readSize}, count)) {
      return error;
    }
    if (count == 0) {
      return 0;
    }
    const auto end = block.begin() + static_cast<std::ptrdiff_t>(count);
    const auto lineEnd = std::find_if(
        block.begin(), end, [](char c) { return c == kLineFeed || c == kEndOfInputByte; });
    if (lineEnd != end) {
      const auto overRead = static_cast<std::size_t>(end - (lineEnd + 1));
      return overRead > 0 ? platform::UnreadInput(overRead) : 0;
    }
  }
}

}  // namespace

void Write(std::string_view text) {
  while (!text.empty() && ReadyToWrite()) {
    const std::size_t taken = std::min(text.size(), held.size() - heldCount);
    std::copy_n(text.begin(), taken, held.begin() + static_cast<std::ptrdiff_t>(heldCount));
    heldCount += taken;
    text.remove_prefix(taken);
    if (heldCount == held.size()) {
      pendingError = WriteOutHeld();
    }
  }
}

void Write(std::int32_t number) {
  std::array<char, 11> digits{};  // "-2147483648" is the longest
  const char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  Write(std::string_view(digits.data(), end));
}

void EndStatement(Statement statement) {
  if (ReadyToWrite() && outputKind == platform::StreamKind::interactive && heldCount > 0) {
    pendingError = WriteOutHeld();
  }
  if (pendingError != 0) {
    Fail(statement, pendingError);
  }
}

void WriteLine(std::string_view text, Statement statement) {
  Write(text);
  Write(kLineEnd);
  EndStatement(statement);
}

void WriteLineEnd(Statement statement) {
  Write(kLineEnd);
  EndStatement(statement);
}

void WaitForEnter(Statement statement) {
  if (const int error = DiscardLine()) {
    Fail(statement, error);
  }
}

void Close() {
  // A buffered write can succeed and the final write-out still fail, so it is tested too.
  if (heldCount > 0) {
    if (const int error = WriteOutHeld()) {
      Fail(Statement::finalWriteOut, error);
    }
  }
  platform::Exit(0);
}

}  // namespace console
