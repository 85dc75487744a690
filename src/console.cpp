#include "console.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <span>

#include "error_report.h"
#include "platform.h"

namespace console {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr char kLineFeed = '\n';
constexpr char kEndOfInputByte = 26;
constexpr int kNoOutputStream = 105;
constexpr int kNoInputStream = 104;
/// The size of standard output's buffer.
constexpr std::size_t kOutputBufferSize = 128;

// Not the C stream's buffer: stdio neither goes on after an interrupted or non-blocking write nor
// keeps the system's error code of a failed one.
/// Standard output's buffer, whose first `bufferedCount` bytes await a write-out.
std::array<char, kOutputBufferSize> outputBuffer;
std::size_t bufferedCount = 0;
bool outputOpened = false;
platform::OutputKind outputKind = platform::OutputKind::unusable;
/// The error code of the first failure in the statement being written; later pieces are skipped.
int pendingError = 0;

/// Writes out and empties the buffer; returns 0 or the error code.
[[nodiscard]] int WriteOutBuffer() {
  const int error = platform::WriteOutput({outputBuffer.data(), bufferedCount});
  bufferedCount = 0;
  return error;
}

/// Opens standard output on first use; whether the statement being written can go on.
[[nodiscard]] bool ReadyToWrite() {
  if (!outputOpened) {
    outputOpened = true;
    outputKind = platform::OpenOutput();
    if (outputKind == platform::OutputKind::unusable) {
      pendingError = kNoOutputStream;
    }
  }
  return pendingError == 0;
}

/// Stops the program after a failed statement: what is buffered is written out, then the report.
/// Neither write is tested: nothing more could be done about their failure.
[[noreturn]] void Fail(Statement statement, int errorCode) {
  if (bufferedCount > 0 && outputKind != platform::OutputKind::unusable) {
    (void)WriteOutBuffer();  // the report follows whatever became of it
  }
  const int number = ErrorNumber(errorCode);
  // The last word: a failure here leaves only the exit code to tell.
  (void)platform::WriteOutput(FormatErrorReport(number, static_cast<std::uint32_t>(statement)));
  platform::Exit(number);
}

/// How many of `bytes` the line takes, through its first line feed or end-of-input byte, where
/// its end is among them.
std::optional<std::size_t> LineLength(std::span<const char> bytes) {
  std::optional<std::size_t> length;
  for (const char lineEnd : {kLineFeed, kEndOfInputByte}) {
    const std::size_t searched = length.value_or(bytes.size());
    if (const auto* found =
            static_cast<const char*>(std::memchr(bytes.data(), lineEnd, searched))) {
      length = static_cast<std::size_t>(found - bytes.data()) + 1;
    }
  }
  return length;
}

/// Reads standard input through the first line feed or end-of-input byte, and not one byte more;
/// returns 0 or the error code.
[[nodiscard]] int DiscardLine() {
  if (!platform::OpenInput()) {
    return kNoInputStream;
  }
  for (;;) {
    std::span<const char> shown;
    if (const int error = platform::LookAtInput(shown)) {
      return error;
    }
    if (shown.empty()) {
      return 0;
    }
    const std::optional<std::size_t> line = LineLength(shown);
    if (const int error = platform::ConsumeInput(line.value_or(shown.size()))) {
      return error;
    }
    if (line) {
      return 0;
    }
  }
}

}  // namespace

void Start() {
  if (const int error = platform::Start()) {
    Fail(Statement::startUp, error);
  }
}

void Write(std::string_view text) {
  while (!text.empty() && ReadyToWrite()) {
    const std::size_t taken = std::min(text.size(), outputBuffer.size() - bufferedCount);
    std::copy_n(text.begin(), taken,
                outputBuffer.begin() + static_cast<std::ptrdiff_t>(bufferedCount));
    bufferedCount += taken;
    text.remove_prefix(taken);
    if (bufferedCount == outputBuffer.size()) {
      pendingError = WriteOutBuffer();
    }
  }
}

void Write(std::int32_t number) {
  std::array<char, 11> digits{};  // "-2147483648" is the longest
  const char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  Write(std::string_view(digits.data(), end));
}

void EndStatement(Statement statement) {
  if (ReadyToWrite() && outputKind == platform::OutputKind::interactive && bufferedCount > 0) {
    pendingError = WriteOutBuffer();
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
  const int error = DiscardLine();
  platform::PutBackInput();  // before the write-out, which may wait on its reader
  if (error != 0) {
    Fail(statement, error);
  }
}

void Close() {
  // A buffered write can succeed and the final write-out still fail, so it is tested too.
  if (bufferedCount > 0) {
    if (const int error = WriteOutBuffer()) {
      Fail(Statement::finalWriteOut, error);
    }
  }
  platform::Exit(0);
}

}  // namespace console
