#pragma once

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

/// The two ends of a new pipe.
struct PipeEnds {
  Descriptor read;
  Descriptor write;
};
PipeEnds MakePipe();

/// `path` opened with `flags`.
Descriptor OpenPath(const char* path, int flags);

/// A new file holding `content`, already unlinked, opened for reading and writing at its start.
Descriptor TemporaryFile(std::string_view content);

/// Everything `fd` yields until its end.
std::string ReadToEnd(int fd);

/// What `fd` yields until `ending` has arrived, or `limit` has passed, or its end.
std::string ReadUntil(int fd, std::string_view ending, std::chrono::milliseconds limit);

/// Writes all of `bytes` to `fd`.
void WriteAll(int fd, std::string_view bytes);

/// A stand-in for a closed standard stream.
inline constexpr int kClosed = -1;

/// A program run in a child process, with the given descriptors as its standard input and
/// output (or kClosed) and a pipe as its standard error.
class Child {
 public:
  Child(const std::string& program, int input, int output,
        const std::vector<std::string>& arguments = {},
        const std::vector<std::string>& environment = {});
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  /// Waits at most `limit` for the child to end; its exit code (128 + the signal's number when a
  /// signal ended it), or nothing when it is still running.
  std::optional<int> WaitFor(std::chrono::milliseconds limit);

  /// What the child wrote to standard error; call once it has ended.
  std::string Errors();

  /// Ends the child at once, if it has not ended.
  void Kill();

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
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

/// Long enough for any run of the program on a loaded machine.
inline constexpr std::chrono::milliseconds kRunLimit{20'000};

/// Short enough to keep a test quick, long enough that a program that would go on has done so.
inline constexpr std::chrono::milliseconds kSettleTime{300};
