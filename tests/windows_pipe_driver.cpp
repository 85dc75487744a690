// Runs the Windows program on pipes, sockets and files that a Windows parent made, as a Windows
// script or a POSIX runtime on Windows would, and checks what it leaves of its input. Wine hands a
// program a pipe from outside as one that cannot be looked at; a pipe made here can be. A
// GoogleTest program: the program under test is matrix-report.exe in the folder above its own.
#include <winsock2.h>  // before windows.h, which would bring the older Winsock

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform.h"
#include "transcript.h"

namespace {

using platform::kLookSize;

constexpr DWORD kRunLimit = 60'000;
/// How long the driver leaves the program waiting, to see that the wait costs no processor time.
constexpr DWORD kIdleTime = 400;
/// How long a run with a line of many mebibytes may take: it takes well under a second in few
/// steps, and minutes a byte at a time.
constexpr DWORD kFewSteps = 10'000;

/// A case's verdict: empty when the program did as it must, else what it did wrong.
using Verdict = std::string;

std::string WithError(const std::string& what) {
  return what + " (error " + std::to_string(::GetLastError()) + ")";
}

bool WriteAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

/// Everything the pipe yields until its writer has gone (or, non-blocking, until it is empty).
std::string ReadToEnd(HANDLE handle) {
  std::string bytes;
  char block[4096];
  DWORD read = 0;
  while (::ReadFile(handle, block, sizeof block, &read, nullptr) && read > 0) {
    bytes.append(block, read);
  }
  return bytes;
}

/// Waits until the program has read everything written to the pipe so far.
bool AwaitTaken(HANDLE readEnd) {
  for (DWORD waited = 0; waited < kRunLimit; waited += 5) {
    DWORD waiting = 0;
    if (!::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr)) {
      return false;
    }
    if (waiting == 0) {
      return true;
    }
    ::Sleep(5);
  }
  return false;
}

/// Whether this runs under Wine, whose GetProcessTimes reports no processor time.
bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

/// What the file at `path` holds; nothing where it cannot be read (a process that has ended).
std::optional<std::string> FileContent(const std::string& path) {
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  std::string content;
  char block[4096];
  DWORD read = 0;
  BOOL succeeded = FALSE;
  while ((succeeded = ::ReadFile(file, block, sizeof block, &read, nullptr)) && read > 0) {
    content.append(block, read);
  }
  ::CloseHandle(file);
  return succeeded ? std::optional(content) : std::nullopt;
}

/// The processor time, in milliseconds, of the Linux process that runs a Windows program whose
/// command line holds `mark`, as Wine runs it; nothing where there is none.
std::optional<ULONGLONG> LinuxProcessorTime(const std::string& mark) {
  constexpr ULONGLONG kMillisecondsPerTick = 10;  // /proc counts in hundredths of a second
  WIN32_FIND_DATAA entry{};
  const HANDLE search = ::FindFirstFileA("Z:\\proc\\*", &entry);
  std::optional<ULONGLONG> time;
  for (BOOL more = search != INVALID_HANDLE_VALUE ? TRUE : FALSE; more && !time;
       more = ::FindNextFileA(search, &entry)) {
    const std::string folder = std::string("Z:\\proc\\") + entry.cFileName;
    const std::optional<std::string> words = FileContent(folder + "\\cmdline");
    const std::optional<std::string> stat = FileContent(folder + "\\stat");
    if (!words || words->find(mark) == std::string::npos || !stat ||
        stat->rfind(')') == std::string::npos) {
      continue;
    }
    // The times follow the command's name in parentheses: the 14th and 15th fields.
    std::istringstream fields(stat->substr(stat->rfind(')') + 1));
    std::string field;
    ULONGLONG user = 0;
    ULONGLONG system = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
      if (number == 14) {
        user = std::strtoull(field.c_str(), nullptr, 10);
      } else if (number == 15) {
        system = std::strtoull(field.c_str(), nullptr, 10);
      }
    }
    time = (user + system) * kMillisecondsPerTick;
  }
  if (search != INVALID_HANDLE_VALUE) {
    ::FindClose(search);
  }
  return time;
}

/// The processor time `process`, whose command line holds `mark`, has taken so far, user and
/// system, in milliseconds; nothing where the system does not tell.
std::optional<ULONGLONG> ProcessorTime(HANDLE process, const std::string& mark) {
  if (UnderWine()) {
    return LinuxProcessorTime(mark);
  }
  FILETIME created{};
  FILETIME ended{};
  FILETIME system{};
  FILETIME user{};
  if (!::GetProcessTimes(process, &created, &ended, &system, &user)) {
    return std::nullopt;
  }
  const auto milliseconds = [](const FILETIME& time) {
    return ((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 10'000;
  };
  return milliseconds(system) + milliseconds(user);
}

const SECURITY_ATTRIBUTES kInherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

/// A pipe whose read end the program inherits; the write end stays the driver's.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

Pipe MakePipe(bool programReads, DWORD size = 0) {
  Pipe pipe;
  SECURITY_ATTRIBUTES inherited = kInherited;
  ::CreatePipe(&pipe.read, &pipe.write, &inherited, size);
  ::SetHandleInformation(programReads ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

/// A named pipe in message mode, written by the driver; `client` is the end the program reads.
struct MessagePipe {
  HANDLE server = nullptr;
  HANDLE client = nullptr;
};

/// A name that no other thing of its kind made by any run of this driver has: the tests of one
/// run follow each other, and a pipe or a program of the last one may not have gone yet.
std::string UniqueName(const char* kind) {
  static unsigned made = 0;
  return kind + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++made);
}

MessagePipe MakeMessagePipe() {
  const std::string name = UniqueName("\\\\.\\pipe\\matrix-report-");
  MessagePipe pipe;
  pipe.server = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                   4 * kLookSize, 4 * kLookSize, 0, nullptr);
  SECURITY_ATTRIBUTES inherited = kInherited;
  pipe.client = ::CreateFileA(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0, &inherited,
                              OPEN_EXISTING, 0, nullptr);
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (pipe.server == INVALID_HANDLE_VALUE || pipe.client == INVALID_HANDLE_VALUE ||
      !::SetNamedPipeHandleState(pipe.client, &mode, nullptr, nullptr)) {
    pipe = {};
  }
  return pipe;
}

/// The program, started with `input` and `output` as its standard handles, and an argument of no
/// meaning to it that marks it out among its kind.
class Program {
 public:
  Program(const char* path, HANDLE input, HANDLE output) : mark_(UniqueName("marked-")) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    std::string commandLine = std::string("\"") + path + "\" " + mark_;
    started_ = ::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &startup, &process_) != 0;
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (started_) {
      ::TerminateProcess(process_.hProcess, 1);
      ::CloseHandle(process_.hProcess);
      ::CloseHandle(process_.hThread);
    }
  }

  bool Started() const { return started_; }
  HANDLE Handle() const { return process_.hProcess; }

  /// Waits at most `limit` milliseconds for the program's end; empty when it ends with 0, else
  /// how it ended.
  Verdict Ended(DWORD limit = kRunLimit) const {
    if (::WaitForSingleObject(process_.hProcess, limit) != WAIT_OBJECT_0) {
      return "the program did not end within " + std::to_string(limit) + " ms";
    }
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process_.hProcess, &exitCode);
    return exitCode == 0 ? "" : "the program exited with " + std::to_string(exitCode);
  }

  /// Waits a while, then tells whether the program took processor time for it, as a spinning
  /// wait would.
  Verdict IdlesWithoutSpinning() {
    const std::optional<ULONGLONG> before = ProcessorTime(process_.hProcess, mark_);
    ::Sleep(kIdleTime);
    const std::optional<ULONGLONG> after = ProcessorTime(process_.hProcess, mark_);
    if (!before || !after) {
      return "the program's processor time cannot be seen";
    }
    const ULONGLONG spent = *after - *before;
    return spent < kIdleTime / 4 ? "" : "the wait took " + std::to_string(spent) + " ms";
  }

 private:
  std::string mark_;
  bool started_ = false;
  PROCESS_INFORMATION process_{};
};

/// Whether `run` started, took all that the driver wrote to `input` so far, and then waits
/// without spinning; empty when so, else what went wrong.
Verdict Waiting(Program& run, HANDLE input) {
  if (!run.Started()) {
    return WithError("cannot start the program");
  }
  if (!AwaitTaken(input)) {
    return "the program never read its input";
  }
  return run.IdlesWithoutSpinning();
}

/// Whether `left` is what the program should have left.
Verdict Left(const std::string& left, const std::string& expected) {
  if (left == expected) {
    return "";
  }
  return "the program left \"" + left.substr(0, 40) + "\", not \"" + expected + "\"";
}

/// A line several looks long, then "rest": the program leaves "rest".
Verdict LongLine(const char* program) {
  Pipe input = MakePipe(true);
  std::thread writer([&] {
    WriteAll(input.write, std::string(3 * kLookSize + 100, 'x') + "\nrest");
    ::CloseHandle(input.write);
  });
  Program run(program, input.read, ::GetStdHandle(STD_OUTPUT_HANDLE));
  Verdict verdict = run.Started() ? run.Ended() : WithError("cannot start the program");
  // What is left is read before the writer is awaited: it may still be writing it.
  const std::string rest = ReadToEnd(input.read);
  writer.join();
  return verdict.empty() ? Left(rest, "rest") : verdict;
}

/// "typed" comes first, the line end later: the program waits for it without spinning.
Verdict LaterLineEnd(const char* program, bool nonBlocking) {
  Pipe input = MakePipe(true);
  DWORD mode = PIPE_NOWAIT;
  if (nonBlocking && !::SetNamedPipeHandleState(input.read, &mode, nullptr, nullptr)) {
    return WithError("no non-blocking pipe");
  }
  WriteAll(input.write, "typed");
  Program run(program, input.read, ::GetStdHandle(STD_OUTPUT_HANDLE));
  if (Verdict waiting = Waiting(run, input.read); !waiting.empty()) {
    return waiting;
  }
  WriteAll(input.write, " more\nrest");
  Verdict verdict = run.Ended();
  ::CloseHandle(input.write);
  mode = PIPE_WAIT;
  ::SetNamedPipeHandleState(input.read, &mode, nullptr, nullptr);
  return verdict.empty() ? Left(ReadToEnd(input.read), "rest") : verdict;
}

/// "typed", then, after a wait long enough for unbounded pauses to have grown to seconds, the line
/// end on a non-blocking pipe: the program sees it soon after it comes.
Verdict LineEndAfterALongWait(const char* program) {
  Pipe input = MakePipe(true);
  DWORD mode = PIPE_NOWAIT;
  if (!::SetNamedPipeHandleState(input.read, &mode, nullptr, nullptr)) {
    return WithError("no non-blocking pipe");
  }
  WriteAll(input.write, "typed");
  Program run(program, input.read, ::GetStdHandle(STD_OUTPUT_HANDLE));
  if (!run.Started()) {
    return WithError("cannot start the program");
  }
  if (!AwaitTaken(input.read)) {
    return "the program never read its input";
  }
  // Pauses that doubled without bound would have tried the pipe last at 4095 ms, and would next
  // try it at 8191 ms; the longest pause is 16 ms.
  constexpr DWORD kLongWait = 4'200;
  constexpr DWORD kSoon = 2'500;
  ::Sleep(kLongWait);
  WriteAll(input.write, "\nrest");
  Verdict verdict = run.Ended(kSoon);
  ::CloseHandle(input.write);
  mode = PIPE_WAIT;
  ::SetNamedPipeHandleState(input.read, &mode, nullptr, nullptr);
  return verdict.empty() ? Left(ReadToEnd(input.read), "rest") : verdict;
}

/// A 32 MiB line in a disk file, then "rest": taken in few steps, and "rest" left where the next
/// reader of the file starts.
Verdict FileInput(const char* program) {
  char folder[MAX_PATH] = {};
  char path[MAX_PATH] = {};
  if (::GetTempPathA(MAX_PATH, folder) == 0 || ::GetTempFileNameA(folder, "mr", 0, path) == 0) {
    return WithError("no temporary file");
  }
  SECURITY_ATTRIBUTES inherited = kInherited;
  const HANDLE file = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, &inherited,
                                    CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return WithError("cannot make the file");
  }
  Verdict verdict;
  if (!WriteAll(file, std::string(std::size_t{32} << 20, 'x') + "\nrest") ||
      ::SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0) {
    verdict = WithError("cannot write the file");
  } else {
    Program run(program, file, ::GetStdHandle(STD_OUTPUT_HANDLE));
    verdict = run.Started() ? run.Ended(kFewSteps) : WithError("cannot start the program");
    if (verdict.empty()) {
      verdict = Left(ReadToEnd(file), "rest");
    }
  }
  ::CloseHandle(file);
  return verdict;
}

/// The write end closed before the program starts, or while it waits: the end of input.
Verdict WriterGoes(const char* program, bool beforeTheStart) {
  Pipe input = MakePipe(true);
  if (beforeTheStart) {
    ::CloseHandle(input.write);
  } else {
    WriteAll(input.write, "typed");
  }
  Program run(program, input.read, ::GetStdHandle(STD_OUTPUT_HANDLE));
  if (!run.Started()) {
    return WithError("cannot start the program");
  }
  if (!beforeTheStart) {
    if (!AwaitTaken(input.read)) {
      return "the program never read its input";
    }
    ::CloseHandle(input.write);
  }
  return run.Ended();
}

/// Standard output is a full non-blocking pipe: the program waits for room without spinning.
Verdict FullOutput(const char* program) {
  Pipe output = MakePipe(false, 4096);
  DWORD mode = PIPE_NOWAIT;
  if (!::SetNamedPipeHandleState(output.write, &mode, nullptr, nullptr)) {
    return WithError("no non-blocking pipe");
  }
  std::string filled;
  for (DWORD written = 1; written > 0;) {
    const std::string filler(512, '.');
    if (!::WriteFile(output.write, filler.data(), static_cast<DWORD>(filler.size()), &written,
                     nullptr)) {
      return WithError("cannot fill the pipe");
    }
    filled.append(filler, 0, written);
  }
  Pipe input = MakePipe(true);
  WriteAll(input.write, "\n");
  Program run(program, input.read, output.write);
  if (Verdict waiting = Waiting(run, input.read); !waiting.empty()) {
    return waiting;
  }
  ::CloseHandle(output.write);
  const std::string drained = ReadToEnd(output.read);
  Verdict verdict = run.Ended();
  if (verdict.empty() && (drained.size() <= filled.size() || !drained.ends_with(kPromptLine))) {
    verdict = "the transcript did not follow the filler";
  }
  return verdict;
}

/// Messages whose line end stands inside one: it is read whole, and the next is left. The first
/// is written before the start; the others, `duringTheWait`, only once the program has read it.
Verdict Messages(const char* program, const std::vector<std::string>& messages,
                 bool duringTheWait = false) {
  const MessagePipe pipe = MakeMessagePipe();
  if (pipe.server == nullptr) {
    return WithError("no message pipe");
  }
  const auto write = [&](const std::string& message) {
    DWORD written = 0;
    ::WriteFile(pipe.server, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
  };
  write(messages.front());
  std::thread writer([&] {
    if (duringTheWait && !AwaitTaken(pipe.client)) {
      return;
    }
    std::for_each(messages.begin() + 1, messages.end(), write);
  });
  Program run(program, pipe.client, ::GetStdHandle(STD_OUTPUT_HANDLE));
  Verdict verdict = run.Started() ? run.Ended(kFewSteps) : WithError("cannot start the program");
  if (!verdict.empty()) {
    ::DisconnectNamedPipe(pipe.server);  // a writer blocked on what the program left gives up
    writer.join();
    return verdict;
  }
  writer.join();  // the messages after the one that held the line end fit in the pipe
  char next[64];
  DWORD read = 0;
  DWORD waiting = 0;
  const bool readNext = ::PeekNamedPipe(pipe.client, nullptr, 0, nullptr, &waiting, nullptr) != 0 &&
                        waiting > 0 &&
                        ::ReadFile(pipe.client, next, sizeof next, &read, nullptr) != 0;
  return Left(readNext ? std::string(next, read) : "", messages.back());
}

/// The writer of a named pipe disconnects it while the program waits: the end of input.
Verdict Disconnected(const char* program) {
  const MessagePipe pipe = MakeMessagePipe();
  if (pipe.server == nullptr) {
    return WithError("no message pipe");
  }
  DWORD written = 0;
  ::WriteFile(pipe.server, "typed", 5, &written, nullptr);
  Program run(program, pipe.client, ::GetStdHandle(STD_OUTPUT_HANDLE));
  if (!run.Started()) {
    return WithError("cannot start the program");
  }
  for (DWORD waited = 0, left = 1; left > 0 && waited < kRunLimit; waited += 5) {
    ::Sleep(5);
    ::PeekNamedPipe(pipe.client, nullptr, 0, nullptr, &left, nullptr);
  }
  ::DisconnectNamedPipe(pipe.server);
  return run.Ended();
}

/// A connected pair of TCP sockets on the loopback interface: the program's end, made without
/// overlapped I/O as a standard handle must be, and inherited; and the driver's.
struct Sockets {
  SOCKET program = INVALID_SOCKET;
  SOCKET driver = INVALID_SOCKET;
};

/// The handle that `socket` is, as Windows hands sockets to a child among its standard handles.
HANDLE AsHandle(SOCKET socket) {
  return reinterpret_cast<HANDLE>(socket);  // NOLINT(performance-no-int-to-ptr): it is a handle
}

Sockets MakeSockets() {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    return {};
  }
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  auto* const named = reinterpret_cast<sockaddr*>(&address);
  Sockets sockets;
  if (listener != INVALID_SOCKET && ::bind(listener, named, size) == 0 &&
      ::listen(listener, 1) == 0 && ::getsockname(listener, named, &size) == 0) {
    sockets.program = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    if (sockets.program != INVALID_SOCKET && ::connect(sockets.program, named, size) == 0) {
      sockets.driver = ::accept(listener, nullptr, nullptr);
    }
  }
  ::closesocket(listener);
  ::SetHandleInformation(AsHandle(sockets.program), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return sockets;
}

/// Everything `socket` yields until its end.
std::string ReceiveToEnd(SOCKET socket) {
  std::string bytes;
  char block[4096];
  for (int count; (count = ::recv(socket, block, sizeof block, 0)) > 0;) {
    bytes.append(block, static_cast<std::size_t>(count));
  }
  return bytes;
}

/// A line of 1 MiB through a socket, then "rest": taken in few steps, and "rest" left.
Verdict SocketInput(const char* program) {
  const Sockets sockets = MakeSockets();
  if (sockets.driver == INVALID_SOCKET) {
    return "no socket pair (error " + std::to_string(::WSAGetLastError()) + ")";
  }
  std::thread writer([&] {
    const std::string bytes = std::string(std::size_t{1} << 20, 'x') + "\nrest";
    for (std::string_view left = bytes; !left.empty();) {
      const int sent = ::send(sockets.driver, left.data(), static_cast<int>(left.size()), 0);
      if (sent <= 0) {
        break;
      }
      left.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(sockets.driver, SD_SEND);
  });
  const ULONGLONG start = ::GetTickCount64();
  Program run(program, AsHandle(sockets.program), ::GetStdHandle(STD_OUTPUT_HANDLE));
  Verdict verdict = run.Started() ? run.Ended() : WithError("cannot start the program");
  const ULONGLONG took = ::GetTickCount64() - start;
  // What is left is read before the writer is awaited: it may still be sending it.
  const std::string rest = ReceiveToEnd(sockets.program);
  writer.join();
  if (verdict.empty() && took > kFewSteps) {
    verdict = "the line took " + std::to_string(took) + " ms: it was read in small steps";
  }
  return verdict.empty() ? Left(rest, "rest") : verdict;
}

/// How many bytes wait to be received on `socket`; nothing where the system does not tell.
std::optional<u_long> BytesWaiting(SOCKET socket) {
  u_long waiting = 0;
  return ::ioctlsocket(socket, static_cast<long>(FIONREAD), &waiting) == 0 ? std::optional(waiting)
                                                                           : std::nullopt;
}

/// A non-blocking socket as standard input, "typed" on it before the start and the line end
/// later: the program tries again after pauses until it comes, without spinning, and leaves
/// "rest".
Verdict NonBlockingSocketInput(const char* program) {
  const Sockets sockets = MakeSockets();
  if (sockets.driver == INVALID_SOCKET) {
    return "no socket pair (error " + std::to_string(::WSAGetLastError()) + ")";
  }
  u_long nonBlocking = 1;
  if (::ioctlsocket(sockets.program, static_cast<long>(FIONBIO), &nonBlocking) != 0) {
    return "no non-blocking socket (error " + std::to_string(::WSAGetLastError()) + ")";
  }
  ::send(sockets.driver, "typed", 5, 0);
  Program run(program, AsHandle(sockets.program), ::GetStdHandle(STD_OUTPUT_HANDLE));
  if (!run.Started()) {
    return WithError("cannot start the program");
  }
  DWORD waited = 0;
  for (; BytesWaiting(sockets.program).value_or(1) > 0 && waited < kRunLimit; waited += 5) {
    ::Sleep(5);
  }
  if (waited >= kRunLimit) {
    return "the program never took its input";
  }
  if (Verdict idle = run.IdlesWithoutSpinning(); !idle.empty()) {
    return idle;
  }
  ::send(sockets.driver, "\nrest", 5, 0);
  ::shutdown(sockets.driver, SD_SEND);
  Verdict verdict = run.Ended();
  nonBlocking = 0;
  ::ioctlsocket(sockets.program, static_cast<long>(FIONBIO), &nonBlocking);
  return verdict.empty() ? Left(ReceiveToEnd(sockets.program), "rest") : verdict;
}

/// A socket that is not connected as standard input: the wait fails as a byte reader's ReadFile
/// fails on it, with the same code, not Winsock's own.
Verdict UnconnectedSocketInput(const char* program) {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    return "no Winsock";
  }
  const SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
  if (socket == INVALID_SOCKET) {
    return "no socket (error " + std::to_string(::WSAGetLastError()) + ")";
  }
  ::SetHandleInformation(AsHandle(socket), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  char byte = 0;
  DWORD read = 0;
  if (::ReadFile(AsHandle(socket), &byte, 1, &read, nullptr)) {
    ::closesocket(socket);
    return "a byte reader's ReadFile did not fail on an unconnected socket";
  }
  const DWORD expected = ::GetLastError() & 0xFF;
  Program run(program, AsHandle(socket), ::GetStdHandle(STD_OUTPUT_HANDLE));
  DWORD exitCode = 0;
  const bool ended = run.Started() &&
                     ::WaitForSingleObject(run.Handle(), kRunLimit) == WAIT_OBJECT_0 &&
                     ::GetExitCodeProcess(run.Handle(), &exitCode) != 0;
  ::closesocket(socket);
  if (!ended) {
    return "the program did not end";
  }
  const DWORD reported = expected == 0 ? 255 : expected;
  return exitCode == reported
             ? ""
             : "the program exited with " + std::to_string(exitCode) +
                   ", a byte reader's ReadFile failed with " + std::to_string(reported);
}

/// The program under test: matrix-report.exe in the folder above this program's own.
std::string ProgramPath() {
  char own[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, own, MAX_PATH);
  std::string path(own, length);
  for (int level = 0; level < 2; ++level) {
    path.resize(path.find_last_of("\\/") == std::string::npos ? 0 : path.find_last_of("\\/"));
  }
  return path + "\\matrix-report.exe";
}

const std::string kProgram = ProgramPath();

TEST(PipeMadeByWindows, LongLine) {
  EXPECT_EQ(LongLine(kProgram.c_str()), "");
}

TEST(PipeMadeByWindows, LaterLineEnd) {
  EXPECT_EQ(LaterLineEnd(kProgram.c_str(), false), "");
}

TEST(PipeMadeByWindows, NonBlockingInput) {
  EXPECT_EQ(LaterLineEnd(kProgram.c_str(), true), "");
}

TEST(PipeMadeByWindows, WriterGone) {
  EXPECT_EQ(WriterGoes(kProgram.c_str(), true), "");
}

TEST(PipeMadeByWindows, WriterGoes) {
  EXPECT_EQ(WriterGoes(kProgram.c_str(), false), "");
}

TEST(PipeMadeByWindows, FullNonBlockingOutput) {
  EXPECT_EQ(FullOutput(kProgram.c_str()), "");
}

TEST(PipeMadeByWindows, MessagePipe) {
  EXPECT_EQ(Messages(kProgram.c_str(), {"ty", "ped\nmore", "next\n"}), "");
}

TEST(PipeMadeByWindows, MessageLargerThanALook) {
  EXPECT_EQ(Messages(kProgram.c_str(),
                     {std::string(kLookSize, 'x') + "\n" + std::string(1000, 'y'), "next\n"}),
            "");
}

TEST(PipeMadeByWindows, MessagesDuringTheWait) {
  EXPECT_EQ(Messages(kProgram.c_str(), {"ty", "ped\nmore", "next\n"}, true), "");
}

TEST(PipeMadeByWindows, MessageOfFourMebibytesDuringTheWait) {
  EXPECT_EQ(Messages(kProgram.c_str(),
                     {"ty", std::string(std::size_t{4} << 20, 'x') + "\nmore", "next\n"}, true),
            "");
}

// A message larger than a look, written while the program waits: read whole, neither split at a
// look's size (its line end first, and the rest of it then taken for the next message) nor cut
// (its line end last, and lost).
constexpr std::size_t kLargeMessage = std::size_t{300} * 1000;

TEST(PipeMadeByWindows, LargeMessageWithItsLineEndFirstDuringTheWait) {
  EXPECT_EQ(
      Messages(kProgram.c_str(), {"ty", "ped\n" + std::string(kLargeMessage, 'y'), "next\n"}, true),
      "");
}

TEST(PipeMadeByWindows, LargeMessageWithItsLineEndLastDuringTheWait) {
  EXPECT_EQ(
      Messages(kProgram.c_str(), {"ty", std::string(kLargeMessage, 'x') + "\n", "next\n"}, true),
      "");
}

TEST(PipeMadeByWindows, LineEndAfterALongWait) {
  EXPECT_EQ(LineEndAfterALongWait(kProgram.c_str()), "");
}

TEST(FileMadeByWindows, LongLine) {
  EXPECT_EQ(FileInput(kProgram.c_str()), "");
}

TEST(PipeMadeByWindows, WriterDisconnects) {
  EXPECT_EQ(Disconnected(kProgram.c_str()), "");
}

TEST(SocketMadeByWindows, NonBlockingLaterLineEnd) {
  EXPECT_EQ(NonBlockingSocketInput(kProgram.c_str()), "");
}

TEST(SocketMadeByWindows, UnconnectedFailsAsAReadWould) {
  EXPECT_EQ(UnconnectedSocketInput(kProgram.c_str()), "");
}

TEST(SocketMadeByWindows, LongLine) {
  EXPECT_EQ(SocketInput(kProgram.c_str()), "");
}

}  // namespace
