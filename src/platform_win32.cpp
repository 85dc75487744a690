#include <windows.h>

#include <cstdlib>
#include <optional>

#include "platform.h"

namespace platform {
namespace {

/// How the wait reads standard input, so that it takes exactly the bytes through the line end.
enum class InputPath {
  file,   ///< read in blocks, then moved back over what came after the line end
  pipe,   ///< looked at with PeekNamedPipe, then read exactly
  bytes,  ///< anything else, a console or a pipe that cannot be looked at: a byte at a time
};

HANDLE input = nullptr;
HANDLE output = nullptr;
InputPath inputPath = InputPath::bytes;
/// What the last look showed, and how many of its bytes the look itself has read already.
std::span<char> shown;
std::size_t readByLook = 0;

/// The file type of a standard handle; nothing when there is none, or the system cannot tell
/// what it is.
std::optional<DWORD> FileTypeOf(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  // FILE_TYPE_UNKNOWN is a failure only when the last error says so.
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
    return std::nullopt;
  }
  return type;
}

int LastError() {
  return static_cast<int>(::GetLastError());
}

/// Whether a failed call on standard input means that its writer has gone: the end of input.
bool WriterHasGone() {
  return ::GetLastError() == ERROR_BROKEN_PIPE;
}

/// Whether the pipe on standard input can be looked at; some systems (Wine, for a pipe it was
/// handed from outside) answer that it cannot.
bool CanPeek() {
  DWORD waiting = 0;
  return ::PeekNamedPipe(input, nullptr, 0, nullptr, &waiting, nullptr) || WriterHasGone();
}

/// Reads at most `buffer.size()` bytes; `count` becomes 0 at the end of input.
int Read(std::span<char> buffer, std::size_t& count) {
  DWORD read = 0;
  count = 0;
  if (!::ReadFile(input, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
    return WriterHasGone() ? 0 : LastError();
  }
  count = read;
  return 0;
}

/// Reads all of `buffer`, where that many bytes are known to wait; returns 0 or the error code.
int ReadAll(std::span<char> buffer) {
  while (!buffer.empty()) {
    std::size_t count = 0;
    if (const int error = Read(buffer, count)) {
      return error;
    }
    if (count == 0) {
      return 0;
    }
    buffer = buffer.subspan(count);
  }
  return 0;
}

/// Reads into `buffer` as a look that takes its bytes; returns 0 or the error code.
int ReadAsLook(std::span<char> buffer, std::size_t& count) {
  const int error = Read(buffer, count);
  readByLook = count;
  return error;
}

/// Shows what the pipe holds; when it holds nothing yet, waits for one byte and takes it.
int LookIntoPipe(std::span<char> buffer, std::size_t& count) {
  DWORD peeked = 0;
  if (!::PeekNamedPipe(input, buffer.data(), static_cast<DWORD>(buffer.size()), &peeked, nullptr,
                       nullptr)) {
    count = 0;
    return WriterHasGone() ? 0 : LastError();
  }
  if (peeked == 0) {
    return ReadAsLook(buffer.first(1), count);
  }
  count = peeked;
  return 0;
}

}  // namespace

int Start() {
  // A failed write already shows as a failed write here.
  return 0;
}

OutputKind OpenOutput() {
  output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const std::optional<DWORD> type = FileTypeOf(output);
  if (!type) {
    return OutputKind::unusable;
  }
  return *type == FILE_TYPE_CHAR ? OutputKind::interactive : OutputKind::batch;
}

bool OpenInput() {
  input = ::GetStdHandle(STD_INPUT_HANDLE);
  const std::optional<DWORD> type = FileTypeOf(input);
  if (!type) {
    return false;
  }
  switch (*type) {
    case FILE_TYPE_DISK:
      inputPath = InputPath::file;
      break;
    case FILE_TYPE_PIPE:
      inputPath = CanPeek() ? InputPath::pipe : InputPath::bytes;
      break;
    default:
      inputPath = InputPath::bytes;
      break;
  }
  return true;
}

int WriteOutput(std::span<const char> bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return LastError();
    }
    bytes = bytes.subspan(written);
  }
  return 0;
}

int LookAtInput(std::span<char> buffer, std::size_t& count) {
  readByLook = 0;
  int error = 0;
  switch (inputPath) {
    case InputPath::file:
      error = ReadAsLook(buffer, count);
      break;
    case InputPath::pipe:
      error = LookIntoPipe(buffer, count);
      break;
    case InputPath::bytes:
      error = ReadAsLook(buffer.first(1), count);
      break;
  }
  shown = buffer.first(count);
  return error;
}

int ConsumeInput(std::size_t count) {
  if (count > readByLook) {
    return ReadAll(shown.subspan(readByLook, count - readByLook));
  }
  if (count < readByLook && inputPath == InputPath::file) {
    LARGE_INTEGER back{};
    back.QuadPart = -static_cast<LONGLONG>(readByLook - count);
    return ::SetFilePointerEx(input, back, nullptr, FILE_CURRENT) ? 0 : LastError();
  }
  return 0;
}

std::uint64_t ClockReading() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

void Exit(int exitCode) {
  std::exit(exitCode);
}

}  // namespace platform
