#pragma once

// A program under test run as a child process, with descriptors of the test's as its standard
// streams, and what it wrote when it ended.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "descriptors.h"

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
  bool AwaitAsleep(std::chrono::milliseconds limit = kRunLimit) const;

  /// Whether the child is still running.
  bool Running();

  /// The processor time the child took, user and system, once it has ended.
  std::chrono::milliseconds ProcessorTime() const { return processorTime_; }

  /// What the child wrote to standard error; it is stopped first if it has not ended.
  std::string Errors();

  /// Sends `signal` to the child, if it has not ended.
  void Signal(int signal);

  /// Ends the child at once, if it has not ended.
  void Kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
  std::chrono::milliseconds processorTime_{0};
  Descriptor errors_;
  std::optional<std::string> errorText_;
};

/// How a run of a child ended, and what it wrote.
struct Outcome {
  std::optional<int> exitCode;  ///< nothing when it had not ended within kRunLimit
  std::string output;
  std::string errors;
};

/// Waits up to `limit` for `child` to end, killing it if it does not, then reads what it wrote to
/// `output`, a pipe whose other end only the child holds.
Outcome Finish(Child& child, const Descriptor& output, std::chrono::milliseconds limit = kRunLimit);
