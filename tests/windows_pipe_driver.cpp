// Runs the Windows program on a pipe that a Windows parent made with CreatePipe, as a Windows
// script would, and checks what it leaves of its input. Wine hands a program a pipe from outside
// as one that cannot be looked at; a pipe made here can be.
//   windows-pipe-driver PROGRAM CASE
// where CASE is
//   long-line    a line several looks long, then "rest": the program leaves "rest"
//   writer-gone  the write end closed before the program starts: the end of input
//   writer-goes  the write end closed while the program waits: the end of input
// Exits with 0 when the program did as it must, else with 1 and a message on standard error.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

namespace {

/// The most the program looks at in one step of the wait.
constexpr std::size_t kLookSize = 256 * 1024;
constexpr DWORD kRunLimit = 60'000;

int Fail(const std::string& what) {
  std::fprintf(stderr, "windows-pipe-driver: %s (error %lu)\n", what.c_str(), ::GetLastError());
  return 1;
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

/// Everything the pipe yields until its writer has gone.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: windows-pipe-driver PROGRAM long-line|writer-gone|writer-goes\n");
    return 2;
  }
  const std::string_view which = argv[2];

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherited, 0) ||
      !::SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0)) {
    return Fail("no pipe");
  }
  HANDLE nothing = ::CreateFileA("NUL", GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, 0, nullptr);

  std::thread writer;
  if (which == "long-line") {
    writer = std::thread([writeEnd] {
      WriteAll(writeEnd, std::string(3 * kLookSize + 100, 'x') + "\nrest");
      ::CloseHandle(writeEnd);
    });
  } else if (which == "writer-gone") {
    ::CloseHandle(writeEnd);
  } else if (which == "writer-goes") {
    WriteAll(writeEnd, "typed");
  } else {
    std::fprintf(stderr, "windows-pipe-driver: no such case as %s\n", argv[2]);
    return 2;
  }

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = readEnd;
  startup.hStdOutput = nothing;
  startup.hStdError = nothing;
  PROCESS_INFORMATION process{};
  std::string commandLine = std::string("\"") + argv[1] + "\"";
  if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return Fail(std::string("cannot start ") + argv[1]);
  }
  if (which == "writer-goes") {
    if (!AwaitTaken(readEnd)) {
      return Fail("the program never read its input");
    }
    ::CloseHandle(writeEnd);
  }

  if (::WaitForSingleObject(process.hProcess, kRunLimit) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 1);
    return Fail("the program did not end");
  }
  DWORD exitCode = 0;
  ::GetExitCodeProcess(process.hProcess, &exitCode);
  // What is left is read before the writer is awaited: it may still be writing it.
  const std::string rest = ReadToEnd(readEnd);
  if (writer.joinable()) {
    writer.join();
  }
  if (exitCode != 0) {
    std::fprintf(stderr, "windows-pipe-driver: the program exited with %lu\n", exitCode);
    return 1;
  }
  const std::string expected = which == "long-line" ? "rest" : "";
  if (rest != expected) {
    std::fprintf(stderr, "windows-pipe-driver: the program left \"%s\", not \"%s\"\n",
                 rest.substr(0, 40).c_str(), expected.c_str());
    return 1;
  }
  return 0;
}
