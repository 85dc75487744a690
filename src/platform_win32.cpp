// The program's system on Windows.
//
// The wait for Enter takes exactly the bytes through the line end, and leaves the rest for the
// next reader. Its ways of reading standard input, chosen once from what it is:
//
//   path      standard input                        look                consume      fallback
//   file      a disk file                           read a block        move back    bytes
//   pipe      a pipe that can be looked at          PeekNamedPipe       read         bytes
//   socket    any other of the pipe type: a socket  recv(MSG_PEEK)      recv         bytes
//             (a failed call reports what ReadFile would)
//   messages  a pipe in message mode                read whole          -            -
//   bytes     anything else: a console, or a pipe   read 1              -            -
//             that cannot be looked at (Wine's)
//
// A look that reads what it shows ("-") keeps what it read. A fast path falls back, for good,
// where standard input is not of its kind, or where the system refuses a call (Step::OfFastCall).
// A pipe's errors stay, so that its refusal-like code falls back. A socket's pending error is given
// once: its code falls back only where the same call fails on a socket of the program's own too.
// Any other error is the input's answer, and fails the wait. A non-blocking pipe or socket, which
// Windows cannot wait on, is tried again after pauses.
#include <winsock2.h>  // before windows.h, which would bring the older Winsock

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "input_wait.h"
#include "platform.h"
#include "platform_win32.h"

namespace platform {

bool WindowsCalls::MayBeRefusal(int error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_PARAMETER:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case WSAEOPNOTSUPP:
    case WSAEINVAL:
    case WSAEACCES:
    case WSASYSNOTREADY:
    case WSAVERNOTSUPPORTED:
    case WSANOTINITIALISED:
      return true;
    default:
      return false;
  }
}

bool WindowsCalls::IsOtherKind(int error) {
  return error == ERROR_INVALID_FUNCTION || error == WSAENOTSOCK;
}

namespace {

void SleepFor(unsigned milliseconds) {
  ::Sleep(milliseconds);
}

/// The file type of a standard handle, where there is one and the system tells it.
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

/// The state of the pipe `handle` (PIPE_NOWAIT, PIPE_READMODE_MESSAGE); 0 where it tells none.
DWORD PipeState(HANDLE handle) {
  DWORD state = 0;
  return ::GetNamedPipeHandleStateW(handle, &state, nullptr, nullptr, nullptr, nullptr, 0) != 0
             ? state
             : 0;
}

/// How the wait reads standard input (the table at the top of this file).
enum class InputPath { file, pipe, socket, messages, bytes };

/// The wait's one state: the standard handles, the route, a large message's room, and the socket
/// on which a refusal is proven.
struct WindowsWait : WaitCore, WindowsCalls {
  using Path = InputPath;

  [[nodiscard]] int ReadOnce(std::span<char> into, std::size_t& count) const {
    bool messageGoesOn = false;
    return ReadPiece(into, count, messageGoesOn);
  }
  [[nodiscard]] int ReadPiece(std::span<char> buffer, std::size_t& count,
                              bool& messageGoesOn) const;
  [[nodiscard]] int MoveBack(std::size_t count) const;
  [[nodiscard]] static Rules<WindowsWait> RulesOf(InputPath path);

  Route<InputPath> route{InputPath::bytes, InputPath::bytes};
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  /// Memory of the wait's own, for a message larger than the look buffer.
  std::span<char> messageRoom;
  /// Where the part of a message past all the room there is goes, to be dropped.
  std::array<char, 4096> droppedPart;
  /// An unconnected socket of the program's own, made at the first need.
  SOCKET provingSocket = INVALID_SOCKET;
  bool provingSocketTried = false;
};
WindowsWait waitState;

/// Reads once into `buffer`, waiting while a non-blocking pipe holds nothing yet or a console read
/// was interrupted. `messageGoesOn` tells whether the message goes on past what was read.
int WindowsWait::ReadPiece(std::span<char> buffer, std::size_t& count, bool& messageGoesOn) const {
  for (Pauses pauses;;) {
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
        SleepFor(pauses.Next());
        break;
      case ReadMeaning::failure:
        return LastError();
    }
  }
}

int WindowsWait::MoveBack(std::size_t count) const {
  LARGE_INTEGER back{};
  back.QuadPart = -static_cast<LONGLONG>(count);
  return ::SetFilePointerEx(input, back, nullptr, FILE_CURRENT) ? 0 : LastError();
}

/// Whether `receive`, made as the one that failed on standard input, is refused on the proving
/// socket too. Where none can be had, Winsock itself is not to be had.
template <typename Receive>
bool ReceiveRefusedOnOwn(WindowsWait& state, Receive receive) {
  if (!state.provingSocketTried) {
    state.provingSocketTried = true;
    state.provingSocket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  }
  return state.provingSocket == INVALID_SOCKET || (receive(state.provingSocket) == SOCKET_ERROR &&
                                                   WindowsCalls::MayBeRefusal(::WSAGetLastError()));
}

// Each path's two rules, side by side (the table at the top of this file).

/// A pipe that can be looked at: shown with PeekNamedPipe, then read exactly. When it holds
/// nothing yet, one byte is read, which waits for it.
[[nodiscard]] Step PeekIntoPipe(WindowsWait& state) {
  DWORD peeked = 0;
  ::SetLastError(NO_ERROR);
  if (!::PeekNamedPipe(state.input, state.lookBuffer.data(),
                       static_cast<DWORD>(state.lookBuffer.size()), &peeked, nullptr, nullptr)) {
    const DWORD error = ::GetLastError();
    switch (MeaningOfRead(false, 0, error)) {
      case ReadMeaning::endOfInput:
        state.look = {};
        return Step::Done();
      case ReadMeaning::failure:
        // A pipe's errors stay for the fallback to meet again: a refusal-like code needs no
        // proof.
        return Step::OfFastCall<WindowsWait>(static_cast<int>(error), state.errorsStay,
                                             [] { return false; });
      case ReadMeaning::data:
      case ReadMeaning::nothingYet:
      case ReadMeaning::interrupted:
      case ReadMeaning::messageGoesOn:
        peeked = 0;  // nothing yet: the read waits for it
        break;
    }
  }
  if (peeked == 0) {
    return TakeInto(state, std::span(state.lookBuffer).first(1));
  }
  state.look = {std::span(state.lookBuffer).first(peeked), 0};
  return Step::Done();
}

/// The socket on standard input.
SOCKET InputSocket(const WindowsWait& state) {
  return reinterpret_cast<SOCKET>(state.input);
}

/// Repeats `call`, a receive on standard input, after a pause while a non-blocking socket has
/// nothing yet; `count` becomes what it returned. Returns 0 or the error code.
template <typename Call>
[[nodiscard]] int RetrySocket(Call call, std::size_t& count) {
  for (Pauses pauses;;) {
    const int result = call();
    if (result != SOCKET_ERROR) {
      count = static_cast<std::size_t>(result);
      return 0;
    }
    const int error = ::WSAGetLastError();
    if (error != WSAEWOULDBLOCK && error != WSAEINTR) {
      return error;
    }
    SleepFor(pauses.Next());
  }
}

/// `step`, a socket's call, with the code a byte reader's ReadFile would report in place of
/// Winsock's: a read of no bytes asks, and takes nothing. A socket's failure stays (a broken or
/// unconnected connection). Where the read succeeds, Winsock's code is all there is.
Step AsReadWouldReport(const WindowsWait& state, Step step) {
  if (step.Error() == 0) {
    return step;
  }
  char none = 0;
  DWORD read = 0;
  if (::ReadFile(state.input, &none, 0, &read, nullptr) == 0 &&
      MeaningOfRead(false, 0, ::GetLastError()) == ReadMeaning::failure) {
    return Step::Of(LastError());
  }
  return step;
}

/// A stream socket: peeked at, then what the look showed taken exactly.
[[nodiscard]] Step PeekIntoSocket(WindowsWait& state) {
  const auto peek = [&](SOCKET socket) {
    return ::recv(socket, state.lookBuffer.data(), static_cast<int>(state.lookBuffer.size()),
                  MSG_PEEK);
  };
  std::size_t count = 0;
  const Step step = Step::OfFastCall<WindowsWait>(
      RetrySocket([&] { return peek(InputSocket(state)); }, count), state.errorsStay,
      [&] { return ReceiveRefusedOnOwn(state, peek); });
  state.look = {std::span(state.lookBuffer).first(step.IsDone() ? count : 0), 0};
  return AsReadWouldReport(state, step);
}

[[nodiscard]] Step ReceiveExactly(WindowsWait& state, std::size_t count) {
  Look& shown = state.look;
  while (shown.taken < count) {
    const auto receive = [&](SOCKET socket) {
      return ::recv(socket, state.lookBuffer.data(), static_cast<int>(count - shown.taken), 0);
    };
    std::size_t received = 0;
    const Step step = Step::OfFastCall<WindowsWait>(
        RetrySocket([&] { return receive(InputSocket(state)); }, received), state.errorsStay,
        [&] { return ReceiveRefusedOnOwn(state, receive); });
    if (!step.IsDone() || received == 0) {
      return AsReadWouldReport(state, step);  // a failure, or the end of input before the rest
    }
    shown.taken += received;
  }
  return Step::Done();
}

/// How many bytes of standard input's next message are still unread; 0 where none is told.
DWORD MessageLeft(const WindowsWait& state) {
  DWORD left = 0;
  return ::PeekNamedPipe(state.input, nullptr, 0, nullptr, nullptr, &left) ? left : 0;
}

/// `room` grown to hold `size` bytes, its first `used` kept, in the wait's message room; `room`
/// itself where no more can be had.
std::span<char> Grow(WindowsWait& state, std::span<char> room, std::size_t used, std::size_t size) {
  void* const more = size > room.size()
                         ? ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
                         : nullptr;
  if (more == nullptr) {
    return room;
  }
  std::copy_n(room.data(), used, static_cast<char*>(more));
  if (!state.messageRoom.empty()) {
    ::VirtualFree(state.messageRoom.data(), 0, MEM_RELEASE);
  }
  state.messageRoom = std::span(static_cast<char*>(more), size);
  return state.messageRoom;
}

/// A pipe in message mode: a whole message at a time, the room growing as it proves larger. Past
/// all the room there is, the rest is dropped. An empty message reads as the end of input.
[[nodiscard]] Step LookAtMessage(WindowsWait& state) {
  std::span<char> room = Grow(state, state.lookBuffer, 0, MessageLeft(state));
  std::size_t count = 0;
  for (bool messageGoesOn = true; messageGoesOn;) {
    if (count == room.size()) {
      room = Grow(state, room, count, count + std::max<DWORD>(MessageLeft(state), 1));
    }
    const std::span<char> into =
        count < room.size() ? room.subspan(count) : std::span(state.droppedPart);
    std::size_t read = 0;
    if (const int error = state.ReadPiece(into, read, messageGoesOn)) {
      return Step::Of(error);
    }
    count = std::min(count + read, room.size());
  }
  state.look = {room.first(count), count};
  return Step::Done();
}

Rules<WindowsWait> WindowsWait::RulesOf(InputPath path) {
  switch (path) {
    case InputPath::file:
      return {LookIntoFile<WindowsWait>, GiveBackToFile<WindowsWait>};
    case InputPath::pipe:
      return {PeekIntoPipe, TakeByReading<WindowsWait>};
    case InputPath::socket:
      return {PeekIntoSocket, ReceiveExactly};
    case InputPath::messages:
      return {LookAtMessage, AlreadyTaken<WindowsWait>};
    case InputPath::bytes:
      return {LookAtByte<WindowsWait>, AlreadyTaken<WindowsWait>};
  }
  return {LookAtByte<WindowsWait>,
          AlreadyTaken<WindowsWait>};  // no path is without its rules above
}

/// Whether standard input's pipe can be looked at; Wine's, handed in from outside, cannot.
bool CanPeek(HANDLE input) {
  DWORD waiting = 0;
  return ::PeekNamedPipe(input, nullptr, 0, nullptr, &waiting, nullptr) != 0 ||
         MeaningOfRead(false, 0, ::GetLastError()) == ReadMeaning::endOfInput;
}

/// Starts Winsock, for standard input that may be a socket; whether it started.
bool StartWinsock() {
  WSADATA data{};
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

/// The route for standard input, from its file type.
Route<InputPath> RouteFor(HANDLE input, DWORD type) {
  switch (type) {
    case FILE_TYPE_DISK:
      return {InputPath::file, InputPath::bytes};
    case FILE_TYPE_PIPE:
      if ((PipeState(input) & PIPE_READMODE_MESSAGE) != 0) {
        return {InputPath::messages, InputPath::bytes};
      }
      if (CanPeek(input)) {
        return {InputPath::pipe, InputPath::bytes};
      }
      // A socket is of the pipe type too; where the handle is none, its first look is refused.
      // Wine tells no socket's type, so the look itself is the test.
      return {StartWinsock() ? InputPath::socket : InputPath::bytes, InputPath::bytes};
    default:
      return {InputPath::bytes, InputPath::bytes};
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
  waitState.output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const std::optional<DWORD> type = FileTypeOf(waitState.output);
  if (!type) {
    return OutputKind::unusable;
  }
  return *type == FILE_TYPE_CHAR ? OutputKind::interactive : OutputKind::batch;
}

bool OpenInput() {
  waitState.input = ::GetStdHandle(STD_INPUT_HANDLE);
  const std::optional<DWORD> type = FileTypeOf(waitState.input);
  if (!type) {
    return false;
  }
  waitState.route = RouteFor(waitState.input, *type);
  waitState.errorsStay = waitState.route.first != InputPath::socket;
  return true;
}

int WriteOutput(std::span<const char> bytes) {
  for (Pauses pauses; !bytes.empty();) {
    DWORD written = 0;
    if (!::WriteFile(waitState.output, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr)) {
      return LastError();
    }
    if (written == 0) {
      // A full non-blocking pipe takes nothing for now; anything else that takes nothing would
      // be written to for ever.
      if ((PipeState(waitState.output) & PIPE_NOWAIT) == 0) {
        return ERROR_WRITE_FAULT;
      }
      SleepFor(pauses.Next());
    }
    bytes = bytes.subspan(written);
  }
  return 0;
}

int LookAtInput(std::span<const char>& shown) {
  return RunLook(waitState, shown);
}

int ConsumeInput(std::size_t count) {
  return RunConsume(waitState, count);
}

void PutBackInput() {}

std::uint64_t ClockReading() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

void Exit(int exitCode) {
  std::exit(exitCode);
}

}  // namespace platform
