#include <windows.h>

#include <cstdlib>

#include "platform.h"

namespace platform {
namespace {

HANDLE input = nullptr;
HANDLE output = nullptr;

/// What a standard handle is; unusable when there is none, or the system cannot tell.
StreamKind KindOf(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return StreamKind::unusable;
  }
  // FILE_TYPE_UNKNOWN is a failure only when the last error says so.
  ::SetLastError(NO_ERROR);
  switch (::GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return StreamKind::interactive;
    case FILE_TYPE_DISK:
      return StreamKind::rewindable;
    case FILE_TYPE_UNKNOWN:
      return ::GetLastError() == NO_ERROR ? StreamKind::sequential : StreamKind::unusable;
    default:
      return StreamKind::sequential;
  }
}

int LastError() {
  return static_cast<int>(::GetLastError());
}

}  // namespace

StreamKind OpenOutput() {
  output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return KindOf(output);
}

StreamKind OpenInput() {
  input = ::GetStdHandle(STD_INPUT_HANDLE);
  return KindOf(input);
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

int ReadInput(std::span<char> buffer, std::size_t& count) {
  DWORD read = 0;
  count = 0;
  if (!::ReadFile(input, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
    // A pipe whose writer has gone away is the end of input, not a failure.
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : LastError();
  }
  count = read;
  return 0;
}

int UnreadInput(std::size_t count) {
  LARGE_INTEGER back{};
  back.QuadPart = -static_cast<LONGLONG>(count);
  return ::SetFilePointerEx(input, back, nullptr, FILE_CURRENT) ? 0 : LastError();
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
