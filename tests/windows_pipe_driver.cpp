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
#include <initializer_list>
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

/// `limit` milliseconds times the factor that the environment variable MATRIX_REPORT_TIME_FACTOR
/// names (1 where it names none), which a slow machine sets: for a wait on something that shows
/// no progress of its own until it is done.
DWORD Scaled(DWORD limit) {
  static const double factor = [] {
    const char* const named = std::getenv("MATRIX_REPORT_TIME_FACTOR");
    const double value = named != nullptr ? std::strtod(named, nullptr) : 0;
    return value > 0 ? value : 1.0;
  }();
  return static_cast<DWORD>(limit * factor);
}

/// The longest the driver waits while what it waits on makes no progress: 20 seconds, scaled.
DWORD StallLimit() {
  return Scaled(20'000);
}

/// How long the driver watches the program in its wait, to see that it costs no processor time.
constexpr DWORD kIdleTime = 400;
/// The most reads, for each hundred bytes of a long line, of a wait that takes it in few steps;
/// one that reads a byte at a time makes a hundred.
constexpr ULONGLONG kBytesPerRead = 100;

/// The system's last error, for a failure message.
std::string LastError() {
  return " (error " + std::to_string(::GetLastError()) + ")";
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

/// Waits until the program has read everything written to the pipe so far, or has read nothing
/// of it for StallLimit(); whether it read it all.
bool AwaitTaken(HANDLE readEnd) {
  DWORD left = MAXDWORD;
  for (DWORD still = 0; still < StallLimit(); still += 5) {
    DWORD waiting = 0;
    if (!::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr)) {
      return false;
    }
    if (waiting == 0) {
      return true;
    }
    if (waiting != left) {
      left = waiting;
      still = 0;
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

/// The file `name` of the Linux process folder (/proc/PID) of the process that runs a Windows
/// program whose command line holds `mark`, as Wine runs it; nothing where there is none.
std::optional<std::string> LinuxProcessFile(const std::string& mark, const char* name) {
  WIN32_FIND_DATAA entry{};
  const HANDLE search = ::FindFirstFileA("Z:\\proc\\*", &entry);
  std::optional<std::string> content;
  for (BOOL more = search != INVALID_HANDLE_VALUE ? TRUE : FALSE; more && !content;
       more = ::FindNextFileA(search, &entry)) {
    const std::string folder = std::string("Z:\\proc\\") + entry.cFileName;
    const std::optional<std::string> words = FileContent(folder + "\\cmdline");
    if (words && words->find(mark) != std::string::npos) {
      content = FileContent(folder + "\\" + name);
    }
  }
  if (search != INVALID_HANDLE_VALUE) {
    ::FindClose(search);
  }
  return content;
}

/// The processor time, in milliseconds, of the Linux process that runs a Windows program whose
/// command line holds `mark`, as Wine runs it; nothing where there is none.
std::optional<ULONGLONG> LinuxProcessorTime(const std::string& mark) {
  constexpr ULONGLONG kMillisecondsPerTick = 10;  // /proc counts in hundredths of a second
  const std::optional<std::string> stat = LinuxProcessFile(mark, "stat");
  if (!stat || stat->rfind(')') == std::string::npos) {
    return std::nullopt;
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
  return (user + system) * kMillisecondsPerTick;
}

/// The sum of the counts that `names` name in the Linux process's io file (/proc/PID/io) of the
/// process that runs a Windows program whose command line holds `mark`, as Wine runs it; nothing
/// where there is none.
std::optional<ULONGLONG> LinuxIoCounts(const std::string& mark,
                                       std::initializer_list<std::string_view> names) {
  const std::optional<std::string> io = LinuxProcessFile(mark, "io");
  if (!io) {
    return std::nullopt;
  }
  ULONGLONG count = 0;
  std::istringstream lines(*io);
  for (std::string line; std::getline(lines, line);) {
    for (const std::string_view name : names) {
      if (line.starts_with(name) && line.size() > name.size() + 1 && line[name.size()] == ':') {
        count += std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
      }
    }
  }
  return count;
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

/// How many bytes `process`, whose command line holds `mark`, has read and written so far;
/// nothing where the system does not tell.
std::optional<ULONGLONG> Transferred(HANDLE process, const std::string& mark) {
  if (UnderWine()) {
    return LinuxIoCounts(mark, {"rchar", "wchar"});
  }
  IO_COUNTERS counters{};
  if (!::GetProcessIoCounters(process, &counters)) {
    return std::nullopt;
  }
  return counters.ReadTransferCount + counters.WriteTransferCount;
}

/// How many reads `process`, whose command line holds `mark`, has made so far; nothing where the
/// system does not tell.
std::optional<ULONGLONG> Reads(HANDLE process, const std::string& mark) {
  if (UnderWine()) {
    return LinuxIoCounts(mark, {"syscr"});
  }
  IO_COUNTERS counters{};
  if (!::GetProcessIoCounters(process, &counters)) {
    return std::nullopt;
  }
  return counters.ReadOperationCount;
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
    startError_ = started_ ? "" : LastError();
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

  /// Whether the program started; else why not.
  testing::AssertionResult Started() const {
    if (started_) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "cannot start the program" << startError_;
  }

  HANDLE Handle() const { return process_.hProcess; }

  /// Waits for the program's end, as long as it reads or writes, and at most StallLimit() while
  /// it does neither; its exit code, or nothing where it did not end. The most reads it was seen
  /// to make are counted, and where they pass `mostReads` the wait gives up.
  std::optional<DWORD> Ending(ULONGLONG mostReads = ~ULONGLONG{0}) const {
    if (!started_) {
      return std::nullopt;
    }
    std::optional<ULONGLONG> progress = Transferred(process_.hProcess, mark_);
    for (DWORD still = 0; still < StallLimit(); still += kPollInterval) {
      if (::WaitForSingleObject(process_.hProcess, kPollInterval) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        ::GetExitCodeProcess(process_.hProcess, &exitCode);
        return exitCode;
      }
      readsSeen_ = std::max(readsSeen_, Reads(process_.hProcess, mark_).value_or(0));
      if (readsSeen_ > mostReads) {
        return std::nullopt;
      }
      if (const std::optional<ULONGLONG> now = Transferred(process_.hProcess, mark_);
          now && now != progress) {
        progress = now;
        still = 0;
      }
    }
    return std::nullopt;
  }

  /// Whether the program ends, as Ending() waits for it, with 0, having made no more than one
  /// read for every hundred of `bytes`, as a wait that takes them in few steps does; else how it
  /// went.
  testing::AssertionResult EndsWellInFewSteps(std::size_t bytes) const {
    return EndsWell(bytes / kBytesPerRead);
  }

  /// Waits until the program has made `count` more reads, as long as it goes on reading, and at
  /// most StallLimit() without one; whether it did.
  bool AwaitReads(ULONGLONG count) const {
    std::optional<ULONGLONG> reads = Reads(process_.hProcess, mark_);
    const ULONGLONG wanted = reads.value_or(0) + count;
    for (DWORD still = 0; reads && *reads < wanted; still += kPollInterval) {
      if (still >= StallLimit()) {
        return false;
      }
      if (::WaitForSingleObject(process_.hProcess, kPollInterval) == WAIT_OBJECT_0) {
        return false;  // it ended first
      }
      if (const std::optional<ULONGLONG> now = Reads(process_.hProcess, mark_); now != reads) {
        reads = now;
        still = 0;
      }
    }
    return reads.has_value();
  }

  /// Whether the program ends, as Ending() waits for it, with 0; else how it ended.
  testing::AssertionResult EndsWell(ULONGLONG mostReads = ~ULONGLONG{0}) const {
    if (!started_) {
      return Started();
    }
    const std::optional<DWORD> exitCode = Ending(mostReads);
    if (readsSeen_ > mostReads) {
      return testing::AssertionFailure()
             << "the program read in small steps: " << readsSeen_ << " reads and more, where "
             << mostReads << " take the line in few steps";
    }
    if (exitCode == 0) {
      return testing::AssertionSuccess();
    }
    if (!exitCode) {
      return testing::AssertionFailure()
             << "the program did not end: it read and wrote nothing for " << StallLimit() << " ms";
    }
    return testing::AssertionFailure() << "the program exited with " << *exitCode;
  }

  /// Leaves the program waiting a while; whether it took next to no processor time for it, as a
  /// wait that spins would.
  testing::AssertionResult IdlesWithoutSpinning() const {
    const std::optional<ULONGLONG> before = ProcessorTime(process_.hProcess, mark_);
    ::Sleep(kIdleTime);
    const std::optional<ULONGLONG> after = ProcessorTime(process_.hProcess, mark_);
    if (!before || !after) {
      return testing::AssertionFailure() << "the program's processor time cannot be seen";
    }
    if (*after - *before >= kIdleTime / 4) {
      return testing::AssertionFailure() << "the wait took " << *after - *before << " ms";
    }
    return testing::AssertionSuccess();
  }

 private:
  static constexpr DWORD kPollInterval = 5;
  /// The most reads the program was seen to make while Ending() waited for it.
  mutable ULONGLONG readsSeen_ = 0;
  std::string mark_;
  bool started_ = false;
  std::string startError_;
  PROCESS_INFORMATION process_{};
};

/// Whether `run` started, took all that the driver wrote to `input` so far, and then waits
/// without spinning; else what went wrong.
testing::AssertionResult Waits(const Program& run, HANDLE input) {
  if (testing::AssertionResult started = run.Started(); !started) {
    return started;
  }
  if (!AwaitTaken(input)) {
    return testing::AssertionFailure() << "the program never read its input";
  }
  return run.IdlesWithoutSpinning();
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

/// Makes the pipe `pipe` non-blocking (PIPE_NOWAIT) or blocking again.
bool SetNonBlocking(HANDLE pipe, bool nonBlocking) {
  DWORD mode = nonBlocking ? PIPE_NOWAIT : PIPE_WAIT;
  return ::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr) != 0;
}

// A line several looks long, then "rest": the program leaves "rest".
TEST(PipeMadeByWindows, LongLine) {
  Pipe input = MakePipe(true);
  std::thread writer([&] {
    WriteAll(input.write, std::string(3 * kLookSize + 100, 'x') + "\nrest");
    ::CloseHandle(input.write);
  });
  const Program run(kProgram.c_str(), input.read, ::GetStdHandle(STD_OUTPUT_HANDLE));
  EXPECT_TRUE(run.Started());
  EXPECT_TRUE(run.EndsWell());
  // What is left is read before the writer is awaited: it may still be writing it.
  const std::string rest = ReadToEnd(input.read);
  writer.join();
  EXPECT_EQ(rest, "rest");
}

/// Writes "typed" first, the line end later to a blocking or a non-blocking pipe: expects the
/// program to wait for it without spinning, and to leave "rest".
void ExpectLaterLineEndWaitedFor(bool nonBlocking) {
  Pipe input = MakePipe(true);
  ASSERT_TRUE(!nonBlocking || SetNonBlocking(input.read, true)) << "no non-blocking pipe";
  WriteAll(input.write, "typed");
  const Program run(kProgram.c_str(), input.read, ::GetStdHandle(STD_OUTPUT_HANDLE));
  ASSERT_TRUE(Waits(run, input.read));
  WriteAll(input.write, " more\nrest");
  EXPECT_TRUE(run.EndsWell());
  ::CloseHandle(input.write);
  SetNonBlocking(input.read, false);
  EXPECT_EQ(ReadToEnd(input.read), "rest");
}

TEST(PipeMadeByWindows, LaterLineEndOnABlockingPipe) {
  ExpectLaterLineEndWaitedFor(false);
}

TEST(PipeMadeByWindows, LaterLineEndOnANonBlockingPipe) {
  ExpectLaterLineEndWaitedFor(true);
}

// "typed" on a non-blocking pipe, then no line end for as many tries as pauses that doubled
// without bound would take minutes for (they would have grown to seconds by the fifteenth): the
// program goes on trying the pipe at least every 16 ms, and sees the line end once it comes.
TEST(PipeMadeByWindows, LineEndAfterALongWait) {
  constexpr ULONGLONG kTries = 300;
  Pipe input = MakePipe(true);
  ASSERT_TRUE(SetNonBlocking(input.read, true)) << "no non-blocking pipe";
  WriteAll(input.write, "typed");
  const Program run(kProgram.c_str(), input.read, ::GetStdHandle(STD_OUTPUT_HANDLE));
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(AwaitTaken(input.read)) << "the program never read its input";
  ASSERT_TRUE(run.AwaitReads(kTries)) << "the program stopped trying the pipe: its pauses grew";
  WriteAll(input.write, "\nrest");
  EXPECT_TRUE(run.EndsWell());
  ::CloseHandle(input.write);
  SetNonBlocking(input.read, false);
  EXPECT_EQ(ReadToEnd(input.read), "rest");
}

// A 32 MiB line in a disk file, then "rest": taken in few steps, and "rest" left where the next
// reader of the file starts.
TEST(FileMadeByWindows, LongLine) {
  char folder[MAX_PATH] = {};
  char path[MAX_PATH] = {};
  ASSERT_NE(::GetTempPathA(MAX_PATH, folder), 0U) << "no temporary folder" << LastError();
  ASSERT_NE(::GetTempFileNameA(folder, "mr", 0, path), 0U) << "no temporary file" << LastError();
  SECURITY_ATTRIBUTES inherited = kInherited;
  const HANDLE file = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, &inherited,
                                    CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot make the file" << LastError();
  if (WriteAll(file, std::string(std::size_t{32} << 20, 'x') + "\nrest") &&
      ::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0) {
    const Program run(kProgram.c_str(), file, ::GetStdHandle(STD_OUTPUT_HANDLE));
    EXPECT_TRUE(run.Started());
    EXPECT_TRUE(run.EndsWellInFewSteps(std::size_t{32} << 20));
    EXPECT_EQ(ReadToEnd(file), "rest");
  } else {
    ADD_FAILURE() << "cannot write the file" << LastError();
  }
  ::CloseHandle(file);
}

/// Closes the write end before the program starts, or once it has read what came first: expects
/// the end of input.
void ExpectTheEndOfInputWhenTheWriterGoes(bool beforeTheStart) {
  Pipe input = MakePipe(true);
  if (beforeTheStart) {
    ::CloseHandle(input.write);
  } else {
    WriteAll(input.write, "typed");
  }
  const Program run(kProgram.c_str(), input.read, ::GetStdHandle(STD_OUTPUT_HANDLE));
  ASSERT_TRUE(run.Started());
  if (!beforeTheStart) {
    ASSERT_TRUE(AwaitTaken(input.read)) << "the program never read its input";
    ::CloseHandle(input.write);
  }
  EXPECT_TRUE(run.EndsWell());
}

TEST(PipeMadeByWindows, WriterGoesBeforeTheStart) {
  ExpectTheEndOfInputWhenTheWriterGoes(true);
}

TEST(PipeMadeByWindows, WriterGoesDuringTheWait) {
  ExpectTheEndOfInputWhenTheWriterGoes(false);
}

// Standard output is a full non-blocking pipe: the program waits for room without spinning.
TEST(PipeMadeByWindows, FullNonBlockingOutput) {
  Pipe output = MakePipe(false, 4096);
  ASSERT_TRUE(SetNonBlocking(output.write, true)) << "no non-blocking pipe";
  std::string filled;
  for (DWORD written = 1; written > 0;) {
    const std::string filler(512, '.');
    ASSERT_TRUE(::WriteFile(output.write, filler.data(), static_cast<DWORD>(filler.size()),
                            &written, nullptr))
        << "cannot fill the pipe" << LastError();
    filled.append(filler, 0, written);
  }
  Pipe input = MakePipe(true);
  WriteAll(input.write, "\n");
  const Program run(kProgram.c_str(), input.read, output.write);
  ASSERT_TRUE(Waits(run, input.read));
  ::CloseHandle(output.write);
  const std::string drained = ReadToEnd(output.read);
  EXPECT_TRUE(run.EndsWell());
  EXPECT_GT(drained.size(), filled.size());
  EXPECT_TRUE(drained.ends_with(kPromptLine)) << "the transcript did not follow the filler";
}

/// Writes `messages` to a message pipe, the first before the start and the others, where
/// `duringTheWait`, once the program has read it; expects the one whose line end stands inside
/// it read whole, and the last left.
void ExpectMessagesReadWhole(const std::vector<std::string>& messages, bool duringTheWait) {
  const MessagePipe pipe = MakeMessagePipe();
  ASSERT_NE(pipe.server, nullptr) << "no message pipe" << LastError();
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
  const Program run(kProgram.c_str(), pipe.client, ::GetStdHandle(STD_OUTPUT_HANDLE));
  const testing::AssertionResult ended = run.EndsWell();
  if (!ended) {
    ::DisconnectNamedPipe(pipe.server);  // a writer blocked on what the program left gives up
  }
  writer.join();  // the messages after the one that held the line end fit in the pipe
  ASSERT_TRUE(ended);
  char next[64];
  DWORD read = 0;
  DWORD waiting = 0;
  const bool readNext = ::PeekNamedPipe(pipe.client, nullptr, 0, nullptr, &waiting, nullptr) != 0 &&
                        waiting > 0 &&
                        ::ReadFile(pipe.client, next, sizeof next, &read, nullptr) != 0;
  EXPECT_EQ(readNext ? std::string(next, read) : "", messages.back());
}

TEST(PipeMadeByWindows, MessagePipe) {
  ExpectMessagesReadWhole({"ty", "ped\nmore", "next\n"}, false);
}

TEST(PipeMadeByWindows, MessageLargerThanALook) {
  ExpectMessagesReadWhole({std::string(kLookSize, 'x') + "\n" + std::string(1000, 'y'), "next\n"},
                          false);
}

TEST(PipeMadeByWindows, MessagesDuringTheWait) {
  ExpectMessagesReadWhole({"ty", "ped\nmore", "next\n"}, true);
}

TEST(PipeMadeByWindows, MessageOfFourMebibytesDuringTheWait) {
  ExpectMessagesReadWhole({"ty", std::string(std::size_t{4} << 20, 'x') + "\nmore", "next\n"},
                          true);
}

// A message larger than a look, written while the program waits: read whole, neither split at a
// look's size (its line end first, and the rest of it then taken for the next message) nor cut
// (its line end last, and lost).
constexpr std::size_t kLargeMessage = std::size_t{300} * 1000;

TEST(PipeMadeByWindows, LargeMessageWithItsLineEndFirstDuringTheWait) {
  ExpectMessagesReadWhole({"ty", "ped\n" + std::string(kLargeMessage, 'y'), "next\n"}, true);
}

TEST(PipeMadeByWindows, LargeMessageWithItsLineEndLastDuringTheWait) {
  ExpectMessagesReadWhole({"ty", std::string(kLargeMessage, 'x') + "\n", "next\n"}, true);
}

// The writer of a named pipe disconnects it while the program waits: the end of input.
TEST(PipeMadeByWindows, WriterDisconnects) {
  const MessagePipe pipe = MakeMessagePipe();
  ASSERT_NE(pipe.server, nullptr) << "no message pipe" << LastError();
  DWORD written = 0;
  ::WriteFile(pipe.server, "typed", 5, &written, nullptr);
  const Program run(kProgram.c_str(), pipe.client, ::GetStdHandle(STD_OUTPUT_HANDLE));
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(AwaitTaken(pipe.client)) << "the program never read its input";
  ::DisconnectNamedPipe(pipe.server);
  EXPECT_TRUE(run.EndsWell());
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

/// The last Winsock error, for a failure message.
std::string LastSocketError() {
  return " (error " + std::to_string(::WSAGetLastError()) + ")";
}

// A line of 1 MiB through a socket, then "rest": taken in few steps, and "rest" left.
TEST(SocketMadeByWindows, LongLine) {
  const Sockets sockets = MakeSockets();
  ASSERT_NE(sockets.driver, INVALID_SOCKET) << "no socket pair" << LastSocketError();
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
  const Program run(kProgram.c_str(), AsHandle(sockets.program), ::GetStdHandle(STD_OUTPUT_HANDLE));
  EXPECT_TRUE(run.Started());
  EXPECT_TRUE(run.EndsWellInFewSteps(std::size_t{1} << 20));
  // What is left is read before the writer is awaited: it may still be sending it.
  const std::string rest = ReceiveToEnd(sockets.program);
  writer.join();
  EXPECT_EQ(rest, "rest");
}

/// How many bytes wait to be received on `socket`; nothing where the system does not tell.
std::optional<u_long> BytesWaiting(SOCKET socket) {
  u_long waiting = 0;
  return ::ioctlsocket(socket, static_cast<long>(FIONREAD), &waiting) == 0 ? std::optional(waiting)
                                                                           : std::nullopt;
}

// A non-blocking socket as standard input, "typed" on it before the start and the line end
// later: the program tries again after pauses until it comes, without spinning, and leaves
// "rest".
TEST(SocketMadeByWindows, NonBlockingLaterLineEnd) {
  const Sockets sockets = MakeSockets();
  ASSERT_NE(sockets.driver, INVALID_SOCKET) << "no socket pair" << LastSocketError();
  u_long nonBlocking = 1;
  ASSERT_EQ(::ioctlsocket(sockets.program, static_cast<long>(FIONBIO), &nonBlocking), 0)
      << "no non-blocking socket" << LastSocketError();
  ::send(sockets.driver, "typed", 5, 0);
  const Program run(kProgram.c_str(), AsHandle(sockets.program), ::GetStdHandle(STD_OUTPUT_HANDLE));
  ASSERT_TRUE(run.Started());
  u_long left = MAXDWORD;
  for (DWORD still = 0; BytesWaiting(sockets.program).value_or(1) > 0; still += 5) {
    ASSERT_LT(still, StallLimit()) << "the program never took its input";
    if (const u_long now = BytesWaiting(sockets.program).value_or(left); now != left) {
      left = now;
      still = 0;
    }
    ::Sleep(5);
  }
  ASSERT_TRUE(run.IdlesWithoutSpinning());
  ::send(sockets.driver, "\nrest", 5, 0);
  ::shutdown(sockets.driver, SD_SEND);
  EXPECT_TRUE(run.EndsWell());
  nonBlocking = 0;
  ::ioctlsocket(sockets.program, static_cast<long>(FIONBIO), &nonBlocking);
  EXPECT_EQ(ReceiveToEnd(sockets.program), "rest");
}

// A socket that is not connected as standard input: the wait fails as a byte reader's ReadFile
// fails on it, with the same code, not Winsock's own.
TEST(SocketMadeByWindows, UnconnectedFailsAsAReadWould) {
  WSADATA data{};
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0) << "no Winsock";
  const SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
  ASSERT_NE(socket, INVALID_SOCKET) << "no socket" << LastSocketError();
  ::SetHandleInformation(AsHandle(socket), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  char byte = 0;
  DWORD read = 0;
  const bool readFailed = ::ReadFile(AsHandle(socket), &byte, 1, &read, nullptr) == 0;
  const DWORD expected = ::GetLastError() & 0xFF;
  if (readFailed) {
    const Program run(kProgram.c_str(), AsHandle(socket), ::GetStdHandle(STD_OUTPUT_HANDLE));
    EXPECT_TRUE(run.Started());
    EXPECT_EQ(run.Ending(), expected == 0 ? 255 : expected)
        << "not the code of a byte reader's failed ReadFile";
  }
  ::closesocket(socket);
  EXPECT_TRUE(readFailed) << "a byte reader's ReadFile did not fail on an unconnected socket";
}

// A listening socket as standard input, which has nothing to read: the wait ends as a byte
// reader's ReadFile does on it. Windows' fails at once, as its receive does, and the program fails
// with its code. Wine's waits for a connection to come, as its receive does, and it answers a
// program no other question of a socket that another process made (WSAENOTSOCK): the program
// waits there as the byte reader does, without spinning.
TEST(SocketMadeByWindows, ListeningEndsTheWaitAsAReadWould) {
  WSADATA data{};
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0) << "no Winsock";
  const SOCKET listener = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
  ASSERT_NE(listener, INVALID_SOCKET) << "no socket" << LastSocketError();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  ASSERT_TRUE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(listener, 1) == 0)
      << "no listening socket" << LastSocketError();
  ::SetHandleInformation(AsHandle(listener), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  const Program run(kProgram.c_str(), AsHandle(listener), ::GetStdHandle(STD_OUTPUT_HANDLE));
  ASSERT_TRUE(run.Started());
  if (UnderWine()) {
    EXPECT_TRUE(run.IdlesWithoutSpinning());
    const bool ended = ::WaitForSingleObject(run.Handle(), 0) == WAIT_OBJECT_0;
    EXPECT_FALSE(ended) << "the program ended where a byte reader waits";
  } else {
    char byte = 0;
    DWORD read = 0;
    ASSERT_EQ(::ReadFile(AsHandle(listener), &byte, 1, &read, nullptr), FALSE)
        << "a byte reader's ReadFile did not fail on a listening socket";
    const DWORD expected = ::GetLastError() & 0xFF;
    EXPECT_EQ(run.Ending(), expected == 0 ? 255 : expected)
        << "not the code of a byte reader's failed ReadFile";
  }
  ::closesocket(listener);
}

}  // namespace
