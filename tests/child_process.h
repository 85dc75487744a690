#pragma once

// A program under test run as a child process, with descriptors of the test's as its standard
// streams, and what it wrote when it ended.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "descriptors.h"

/// Whether the system shows whether a process sleeps, for Child::AwaitAsleep.
bool ShowsProcessStates();

/// A stand-in for a closed standard stream.
inline constexpr int kClosed = -1;

/// How a child starts, beyond its standard streams. It starts with every signal at its default,
/// as a fresh process has them, but for those it is to find ignored, and writes no core file.
struct ChildOptions {
  std::vector<std::string> arguments{};
  std::vector<std::string> environment{};  ///< added to the test's own
  std::optional<rlim_t> fileSizeLimit{};   ///< RLIMIT_FSIZE, in bytes
  /// Whether SIGPIPE and SIGXFSZ stay ignored, as the test process has them.
  bool keepSignalsIgnored = false;
  /// Signals that the child finds ignored when it starts, as nohup leaves SIGHUP.
  std::vector<int> ignoredSignals{};
  /// Whether the child starts a process group of its own, which a stop signal stops: the test's
  /// own may be orphaned, and the system discards a stop signal sent to one.
  bool ownProcessGroup = false;
};

/// How a child ended, from its wait status: its exit code, or minus the number of the signal that
/// ended it.
int EndingOf(int status);

/// A wait status, for a failure message.
std::string DescribeStatus(int status);

/// The wait status of a process that `signal` ends with its default action, started as a child
/// is: what a program that ends by that signal must show.
int StatusOfDeathBy(int signal);

/// A program run in a child process, with the given descriptors as its standard input and
/// output (or kClosed) and a pipe as its standard error.
class Child {
 public:
  Child(const std::string& program, int input, int output, const ChildOptions& options = {});
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  /// Waits for the child to end, as long as it makes progress (it reads or writes a byte), and at
  /// most `stall` while it makes none; how it ended (EndingOf), or nothing when it had not.
  std::optional<int> WaitFor(std::chrono::milliseconds stall = StallLimit());

  /// The child's wait status, once it has ended.
  int Status() const { return status_; }

  /// Waits until the child sleeps (or has ended), as it does when it waits on a stream, with no
  /// signal left that would wake it; at most `limit`. Whether it does. Only where the system shows
  /// a process's state (Linux).
  bool AwaitAsleep(std::chrono::milliseconds limit = StallLimit()) const;

  /// As AwaitAsleep, for a child in any of `states` ("S" asleep, "T" stopped) as /proc shows them:
  /// once it is, every signal sent to it before has been dealt with.
  bool AwaitSettled(std::string_view states, std::chrono::milliseconds limit = StallLimit()) const;

  /// Watches the child, asleep in its wait, for `window`: whether it stays in it all along,
  /// neither ending nor taking more than a quarter of that time on the processor, as a wait that
  /// spins would. False as soon as it does either. Only where the system shows a process's state.
  bool IdlesFor(std::chrono::milliseconds window) const;

  /// Waits until the child has gone to sleep of its own accord `count` more times, as a wait in
  /// pauses does once a pause, for as long as it goes on doing so: at most `stall` without one.
  /// Whether it did; never where the system does not tell (Sleeps).
  bool AwaitSleeps(long count, std::chrono::milliseconds stall = StallLimit()) const;

  /// Whether a stop signal has stopped the child.
  bool Stopped() const;

  /// Whether the child is still running.
  bool Running();

  /// The processor time the child took, user and system, once it has ended.
  std::chrono::milliseconds ProcessorTime() const { return processorTime_; }

  /// How many times the child has gone to sleep of its own accord so far (Linux's voluntary
  /// context switches); nothing where the system does not tell.
  std::optional<long> Sleeps() const;

  /// Whether a tracer (a debugger, strace) follows the child, each of whose stops is a sleep.
  bool Traced() const;

  /// What the child wrote to standard error; it is stopped first if it has not ended.
  std::string Errors();

  /// Sends `signal` to the child, if it has not ended.
  void Signal(int signal);

  /// Ends the child at once, if it has not ended.
  void Kill();

 private:
  /// A count that grows whenever the child reads or writes a byte; nothing where the system does
  /// not tell.
  std::optional<unsigned long long> Progress() const;

  pid_t pid_ = -1;
  std::optional<int> ending_;
  int status_ = 0;
  std::chrono::milliseconds processorTime_{0};
  Descriptor errors_;
  std::optional<std::string> errorText_;
};

/// How a run of a child ended, and what it wrote.
struct Outcome {
  std::optional<int> exitCode;  ///< as EndingOf tells it; nothing when it had stalled
  std::string output;
  std::string errors;
};

/// Waits for `child` to end, as Child::WaitFor waits, killing it if it does not, then reads what
/// it wrote to `output`, a pipe whose other end only the child holds.
Outcome Finish(Child& child, const Descriptor& output);
