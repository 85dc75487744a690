#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// An owned file descriptor, closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  ~Descriptor() { Reset(); }

  int Get() const { return fd_; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

/// The two ends of a new pipe or socket pair.
struct PipeEnds {
  Descriptor read;
  Descriptor write;
};
PipeEnds MakePipe();

/// A connected pair of sockets of `type` (SOCK_STREAM, SOCK_SEQPACKET): `read` is the end to give
/// the program, `write` the test's.
PipeEnds MakeSocketPair(int type);

/// `path` opened with `flags`.
Descriptor OpenPath(const char* path, int flags);

/// A new file holding `content`, already unlinked, opened for reading and writing at its start.
Descriptor TemporaryFile(std::string_view content);

/// Long enough for any run of the program on a loaded machine.
inline constexpr std::chrono::milliseconds kRunLimit{20'000};

/// Everything `fd` yields until its end, or until `limit` has passed.
std::string ReadToEnd(int fd, std::chrono::milliseconds limit = kRunLimit);

/// What `fd` yields until `ending` has arrived, or `limit` has passed, or its end.
std::string ReadUntil(int fd, std::string_view ending, std::chrono::milliseconds limit);

/// Writes all of `bytes` to `fd`.
void WriteAll(int fd, std::string_view bytes);

/// Writes all of `bytes` to `fd`, or as much as it takes before its reader goes; whether it took
/// them all.
bool TryWriteAll(int fd, std::string_view bytes);

/// How many bytes wait to be read in the pipe, terminal or socket `fd`.
std::size_t BytesWaiting(int fd);

/// Waits at most `limit` until the reader at the other end of `fd`, a pipe or terminal end that
/// the test reads too, or a socket end that the test writes, has taken everything written to it;
/// whether it did.
bool AwaitTaken(int fd, std::chrono::milliseconds limit = kRunLimit);

/// Whether the system shows whether a process sleeps, for Child::AwaitAsleep.
bool ShowsProcessStates();

/// A stand-in for a closed standard stream.
inline constexpr int kClosed = -1;

/// How a child starts, beyond its standard streams.
struct ChildOptions {
  std::vector<std::string> arguments{};
  std::vector<std::string> environment{};  ///< added to the test's own
  std::optional<rlim_t> fileSizeLimit{};   ///< RLIMIT_FSIZE, in bytes
  /// Whether SIGPIPE and SIGXFSZ stay ignored, as the test process has them, instead of starting
  /// as a fresh process has them.
  bool keepSignalsIgnored = false;
};

/// A program run in a child process, with the given descriptors as its standard input and
/// output (or kClosed) and a pipe as its standard error.
class Child {
 public:
  Child(const std::string& program, int input, int output, const ChildOptions& options = {});
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  /// Waits at most `limit` for the child to end; its exit code (128 + the signal's number when a
  /// signal ended it), or nothing when it is still running.
  std::optional<int> WaitFor(std::chrono::milliseconds limit);

  /// Waits at most `limit` until the child sleeps (or has ended), as it does when it waits on a
  /// stream; whether it does. Only where the system shows a process's state (Linux).
  bool AwaitAsleep(std::chrono::milliseconds limit = kRunLimit);

  /// The processor time the child took, user and system, once it has ended.
  std::chrono::milliseconds ProcessorTime() const { return processorTime_; }

  /// What the child wrote to standard error; it is stopped first if it has not ended.
  std::string Errors();

  /// Ends the child at once, if it has not ended.
  void Kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
  std::chrono::milliseconds processorTime_{0};
  Descriptor errors_;
};

/// How a run of a child ended, and what it wrote.
struct Outcome {
  std::optional<int> exitCode;  ///< nothing when it had not ended within kRunLimit
  std::string output;
  std::string errors;
};

/// Waits for `child` to end, killing it if it does not, then reads what it wrote to `output`,
/// a pipe whose other end only the child holds.
Outcome Finish(Child& child, const Descriptor& output);
