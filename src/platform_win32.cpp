#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "platform.h"
#include "platform_win32.h"

namespace platform {
namespace {

HANDLE input = nullptr;
HANDLE output = nullptr;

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

/// The state of the pipe `handle` (PIPE_NOWAIT, PIPE_READMODE_MESSAGE); 0 where it is no pipe,
/// or the system does not tell.
DWORD PipeState(HANDLE handle) {
  DWORD state = 0;
  return ::GetNamedPipeHandleStateW(handle, &state, nullptr, nullptr, nullptr, nullptr, 0) != 0
             ? state
             : 0;
}

/// Sleeps a while before a non-blocking pipe is tried again: at first briefly, then longer, so
/// that a long wait costs next to no processor time.
void Pause(DWORD& milliseconds) {
  constexpr DWORD kLongestPause = 16;
  ::Sleep(milliseconds);
  milliseconds = std::min(milliseconds * 2, kLongestPause);
}

/// Reads once into `buffer`, waiting while a non-blocking pipe holds nothing yet or a console
/// read was interrupted; `count` becomes the number of bytes read, 0 at the end of input, and
/// `messageGoesOn` whether the message they belong to goes on. Returns 0 or the error code.
[[nodiscard]] int ReadOnce(std::span<char> buffer, std::size_t& count, bool& messageGoesOn) {
  for (DWORD pause = 1;;) {
    DWORD read = 0;
    ::SetLastError(NO_ERROR);
    const BOOL succeeded =
        ::ReadFile(input, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr);
    count = read;
    messageGoesOn = false;
    switch (MeaningOfRead(succeeded != 0, read, ::GetLastError())) {
      case ReadMeaning::data:
        return 0;
      case ReadMeaning::messageGoesOn:
        messageGoesOn = true;
        return 0;
      case ReadMeaning::endOfInput:
        count = 0;
        return 0;
      case ReadMeaning::nothingYet:
      case ReadMeaning::interrupted:
        Pause(pause);
        break;
      case ReadMeaning::failure:
        return LastError();
    }
  }
}

/// Reads all of `buffer`, where that many bytes are known to wait, or up to the end of input;
/// returns 0 or the error code.
[[nodiscard]] int ReadAll(std::span<char> buffer) {
  while (!buffer.empty()) {
    std::size_t count = 0;
    bool messageGoesOn = false;
    if (const int error = ReadOnce(buffer, count, messageGoesOn)) {
      return error;
    }
    if (count == 0) {
      return 0;
    }
    buffer = buffer.subspan(count);
  }
  return 0;
}

/// What the wait has seen of standard input; untouched unless input comes.
std::array<char, kLookSize> lookBuffer;

/// What the last look showed, and how many of those bytes standard input has given up so far.
struct Look {
  std::span<const char> shown;
  std::size_t taken = 0;
};
Look look;

/// Takes bytes from standard input into `buffer` as a look that reads what it shows.
[[nodiscard]] int TakeInto(std::span<char> buffer, Look& taken) {
  std::size_t count = 0;
  bool messageGoesOn = false;
  const int error = ReadOnce(buffer, count, messageGoesOn);
  taken = {buffer.first(count), count};
  return error;
}

// Each path's two rules, side by side: its look, which shows what standard input holds next, and
// its consume, which takes the first `count` shown bytes off standard input and not one more.

/// A disk file: a block read at once, and moved back over what followed the line end.
[[nodiscard]] int LookIntoFile(Look& shown) {
  return TakeInto(lookBuffer, shown);
}

[[nodiscard]] int GiveBackToFile(Look& shown, std::size_t count) {
  if (shown.taken > count) {
    LARGE_INTEGER back{};
    back.QuadPart = -static_cast<LONGLONG>(shown.taken - count);
    if (!::SetFilePointerEx(input, back, nullptr, FILE_CURRENT)) {
      return LastError();
    }
    shown.taken = count;
  }
  return 0;
}

/// A pipe that can be looked at: what it holds is shown with PeekNamedPipe, then read exactly.
/// When it holds nothing yet, one byte is read, which waits for it.
[[nodiscard]] int PeekIntoPipe(Look& shown) {
  DWORD peeked = 0;
  ::SetLastError(NO_ERROR);
  if (!::PeekNamedPipe(input, lookBuffer.data(), static_cast<DWORD>(lookBuffer.size()), &peeked,
                       nullptr, nullptr)) {
    switch (MeaningOfRead(false, 0, ::GetLastError())) {
      case ReadMeaning::endOfInput:
        shown = {};
        return 0;
      case ReadMeaning::failure:
        return LastError();
      default:
        peeked = 0;  // nothing yet: the read waits for it
        break;
    }
  }
  if (peeked == 0) {
    return TakeInto(std::span(lookBuffer).first(1), shown);
  }
  shown = {std::span(lookBuffer).first(peeked), 0};
  return 0;
}

[[nodiscard]] int ReadExactly(Look& shown, std::size_t count) {
  if (shown.taken < count) {
    if (const int error = ReadAll(std::span(lookBuffer).first(count - shown.taken))) {
      return error;
    }
    shown.taken = count;
  }
  return 0;
}

/// How many bytes of the message that standard input holds next are still unread; 0 where the
/// system does not tell, or no message has come yet.
DWORD MessageLeft() {
  DWORD left = 0;
  return ::PeekNamedPipe(input, nullptr, 0, nullptr, nullptr, &left) ? left : 0;
}

/// Memory of the last look's own, for a message larger than the look buffer.
std::span<char> messageRoom;

/// `room` grown to hold `size` bytes, the first `used` of them kept; `room` itself where no more
/// can be had.
std::span<char> Grow(std::span<char> room, std::size_t used, std::size_t size) {
  void* const more = size > room.size()
                         ? ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
                         : nullptr;
  if (more == nullptr) {
    return room;
  }
  std::copy_n(room.data(), used, static_cast<char*>(more));
  if (!messageRoom.empty()) {
    ::VirtualFree(messageRoom.data(), 0, MEM_RELEASE);
  }
  messageRoom = std::span(static_cast<char*>(more), size);
  return messageRoom;
}

/// A pipe in message mode: a whole message at a time, whatever its size, with more room for it
/// as it proves larger; past all the room there is, the rest of it is dropped. An empty message
/// reads as the end of input, as it does to any reader.
[[nodiscard]] int LookAtMessage(Look& shown) {
  std::span<char> room = Grow(lookBuffer, 0, MessageLeft());
  std::size_t count = 0;
  for (bool messageGoesOn = true; messageGoesOn;) {
    if (count == room.size()) {
      room = Grow(room, count, count + std::max<DWORD>(MessageLeft(), 1));
    }
    static std::array<char, 4096> dropped;
    const std::span<char> into = count < room.size() ? room.subspan(count) : std::span(dropped);
    std::size_t read = 0;
    if (const int error = ReadOnce(into, read, messageGoesOn)) {
      return error;
    }
    count = std::min(count + read, room.size());
  }
  shown = {room.first(count), count};
  return 0;
}

/// What a look that reads what it shows has taken stays taken: a byte, or a whole message.
[[nodiscard]] int KeepWhole(Look& /*shown*/, std::size_t /*count*/) {
  return 0;
}

/// Anything else, a console or a pipe that cannot be looked at: a byte at a time.
[[nodiscard]] int LookAtByte(Look& shown) {
  return TakeInto(std::span(lookBuffer).first(1), shown);
}

/// How the wait reads standard input, so that it takes exactly the bytes through the line end.
enum class InputPath { file, pipe, messages, bytes };
InputPath inputPath = InputPath::bytes;

struct PathRules {
  int (*look)(Look& shown);
  int (*consume)(Look& shown, std::size_t count);
};

PathRules RulesOf(InputPath path) {
  switch (path) {
    case InputPath::file:
      return {LookIntoFile, GiveBackToFile};
    case InputPath::pipe:
      return {PeekIntoPipe, ReadExactly};
    case InputPath::messages:
      return {LookAtMessage, KeepWhole};
    case InputPath::bytes:
      break;
  }
  return {LookAtByte, KeepWhole};
}

/// Whether the pipe on standard input can be looked at; some systems (Wine, for a pipe it was
/// handed from outside) answer that it cannot.
bool CanPeek() {
  DWORD waiting = 0;
  return ::PeekNamedPipe(input, nullptr, 0, nullptr, &waiting, nullptr) ||
         MeaningOfRead(false, 0, ::GetLastError()) == ReadMeaning::endOfInput;
}

/// The path for standard input, from its file type.
InputPath PathFor(DWORD type) {
  switch (type) {
    case FILE_TYPE_DISK:
      return InputPath::file;
    case FILE_TYPE_PIPE:
      if ((PipeState(input) & PIPE_READMODE_MESSAGE) != 0) {
        return InputPath::messages;
      }
      return CanPeek() ? InputPath::pipe : InputPath::bytes;
    default:
      return InputPath::bytes;
  }
}

}  // namespace

ReadMeaning MeaningOfRead(bool succeeded, std::uint32_t count, std::uint32_t lastError) {
  if (succeeded) {
    if (count > 0) {
      return ReadMeaning::data;
    }
    // A cooked console read that Ctrl+C ended succeeds with nothing: not the end of input.
    return lastError == ERROR_OPERATION_ABORTED ? ReadMeaning::interrupted
                                                : ReadMeaning::endOfInput;
  }
  switch (lastError) {
    case ERROR_BROKEN_PIPE:         // the writer has closed its end
    case ERROR_PIPE_NOT_CONNECTED:  // the writer has disconnected its named pipe
    case ERROR_HANDLE_EOF:
      return ReadMeaning::endOfInput;
    case ERROR_NO_DATA:  // a non-blocking pipe whose writer is there holds nothing yet
      return ReadMeaning::nothingYet;
    case ERROR_MORE_DATA:
      return ReadMeaning::messageGoesOn;
    case ERROR_OPERATION_ABORTED:
      return ReadMeaning::interrupted;
    default:
      return ReadMeaning::failure;
  }
}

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
  inputPath = PathFor(*type);
  return true;
}

int WriteOutput(std::span<const char> bytes) {
  for (DWORD pause = 1; !bytes.empty();) {
    DWORD written = 0;
    if (!::WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return LastError();
    }
    if (written == 0) {
      // A full non-blocking pipe takes nothing for now; anything else that takes nothing would
      // be written to for ever.
      if ((PipeState(output) & PIPE_NOWAIT) == 0) {
        return ERROR_WRITE_FAULT;
      }
      Pause(pause);
    }
    bytes = bytes.subspan(written);
  }
  return 0;
}

int LookAtInput(std::span<const char>& shown) {
  look = {};
  const int error = RulesOf(inputPath).look(look);
  shown = look.shown;
  return error;
}

int ConsumeInput(std::size_t count) {
  return RulesOf(inputPath).consume(look, count);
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
