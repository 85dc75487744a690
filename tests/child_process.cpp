#include "child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

/// A pause between two looks at something that changes on its own.
constexpr std::chrono::milliseconds kPollInterval{2};

/// The processor time of all the children this process has waited for, user and system.
std::chrono::microseconds ChildrenProcessorTime() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto time = [](const timeval& t) {
    return std::chrono::microseconds(t.tv_sec * 1'000'000 + t.tv_usec);
  };
  return time(usage.ru_utime) + time(usage.ru_stime);
}

/// What a child's standard streams are: `input` and `output` (kClosed: closed), and `errors` as
/// its standard error.
class StreamActions {
 public:
  StreamActions(int input, int output, int errors) {
    posix_spawn_file_actions_init(&actions_);
    const int streams[][2] = {{input, STDIN_FILENO}, {output, STDOUT_FILENO}};
    for (const auto& [fd, target] : streams) {
      if (fd == kClosed) {
        posix_spawn_file_actions_addclose(&actions_, target);
      } else {
        posix_spawn_file_actions_adddup2(&actions_, fd, target);
      }
    }
    posix_spawn_file_actions_adddup2(&actions_, errors, STDERR_FILENO);
  }
  StreamActions(const StreamActions&) = delete;
  StreamActions& operator=(const StreamActions&) = delete;
  ~StreamActions() { posix_spawn_file_actions_destroy(&actions_); }

  const posix_spawn_file_actions_t* Get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

/// How a child starts its signals: every one at its default, as a fresh process has them, whatever
/// the test and what started it do, but for SIGPIPE and SIGXFSZ where they are to stay ignored
/// and those the child is to find ignored; and its process group.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(const ChildOptions& options) {
    posix_spawnattr_init(&attributes_);
    sigset_t defaults;
    // Every signal, those that the C library keeps for itself among them: its posix_spawn
    // ignores those in the child unless they are here, and its sigfillset leaves them out.
    std::memset(&defaults, 0xFF, sizeof defaults);
    if (options.keepSignalsIgnored) {
      sigdelset(&defaults, SIGPIPE);
      sigdelset(&defaults, SIGXFSZ);
    }
    for (const int ignored : options.ignoredSignals) {
      if (sigdelset(&defaults, ignored) != 0) {
        // One that the C library keeps for itself, whose sigdelset refuses it: its bit, as
        // glibc lays a set out.
        constexpr int kBits = sizeof(unsigned long) * CHAR_BIT;
        auto* const words = reinterpret_cast<unsigned long*>(&defaults);
        words[(ignored - 1) / kBits] &= ~(1UL << ((ignored - 1) % kBits));
      }
    }
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setflags(
        &attributes_, static_cast<short>(POSIX_SPAWN_SETSIGDEF |
                                         (options.ownProcessGroup ? POSIX_SPAWN_SETPGROUP : 0)));
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }

  const posix_spawnattr_t* Get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

/// `first` and then `rest`, as the null-ended list of strings that posix_spawn takes.
std::vector<char*> NullEnded(std::vector<char*> first, const std::vector<std::string>& rest) {
  for (const std::string& word : rest) {
    first.push_back(const_cast<char*>(word.c_str()));
  }
  first.push_back(nullptr);
  return first;
}

/// The test's own environment, with `added`.
std::vector<char*> EnvironmentWith(const std::vector<std::string>& added) {
  std::vector<char*> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    variables.push_back(*variable);
  }
  return NullEnded(variables, added);
}

/// A signal's action as the kernel holds it, copied whole, whatever its layout on this processor.
using KernelAction = std::array<unsigned char, 64>;

/// Sets `signal`'s action in the kernel to `action`, and reads the one it had into `old`, where
/// either is given; whether the kernel took it. For the signals that the C library keeps for
/// itself and will not set.
bool SetKernelAction(int signal, const KernelAction* action, KernelAction* old) {
  return ::syscall(SYS_rt_sigaction, signal, action != nullptr ? action->data() : nullptr,
                   old != nullptr ? old->data() : nullptr, _NSIG / 8) == 0;
}

/// While it lives, this process has the limits and the ignored signals a child is to inherit: a
/// child inherits those that stand when it starts, so the test's own are put back at once.
class InheritedState {
 public:
  explicit InheritedState(const ChildOptions& options) {
    ::getrlimit(RLIMIT_FSIZE, &fileSize_);
    ::getrlimit(RLIMIT_CORE, &core_);
    if (options.fileSizeLimit) {
      const rlimit childLimit{*options.fileSizeLimit, fileSize_.rlim_max};
      ::setrlimit(RLIMIT_FSIZE, &childLimit);
    }
    const rlimit noCore{0, core_.rlim_max};
    ::setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (const int signal : options.ignoredSignals) {
      struct sigaction own {};
      if (::sigaction(signal, &ignore, &own) == 0) {
        signals_.emplace_back(signal, own);
        continue;
      }
      // One that the C library keeps for itself: ignored as SIGPIPE is, which this process
      // ignores all along.
      KernelAction ignored{};
      KernelAction kept{};
      if (SetKernelAction(SIGPIPE, nullptr, &ignored) && SetKernelAction(signal, &ignored, &kept)) {
        keptByTheLibrary_.emplace_back(signal, kept);
      }
    }
  }
  InheritedState(const InheritedState&) = delete;
  InheritedState& operator=(const InheritedState&) = delete;
  ~InheritedState() {
    for (const auto& [signal, own] : signals_) {
      ::sigaction(signal, &own, nullptr);
    }
    for (const auto& [signal, kept] : keptByTheLibrary_) {
      SetKernelAction(signal, &kept, nullptr);
    }
    ::setrlimit(RLIMIT_CORE, &core_);
    ::setrlimit(RLIMIT_FSIZE, &fileSize_);
  }

 private:
  rlimit fileSize_{};
  rlimit core_{};
  std::vector<std::pair<int, struct sigaction>> signals_;
  std::vector<std::pair<int, KernelAction>> keptByTheLibrary_;
};

/// What the file at `path` holds; empty where it cannot be read.
std::string FileContent(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

/// The fields of a /proc/PID/stat line that follow the command's name, which is in parentheses
/// and may hold any character: the process's state first.
std::vector<std::string> StatFields(pid_t pid) {
  const std::string line = FileContent("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t nameEnd = line.rfind(')');
  std::vector<std::string> fields;
  if (nameEnd != std::string::npos) {
    std::istringstream words(line.substr(nameEnd + 1));
    for (std::string word; words >> word;) {
      fields.push_back(word);
    }
  }
  return fields;
}

/// The number after `name` in the "name: value" or "name value" lines of `text`, written in
/// `base`; nothing where there is none.
std::optional<unsigned long long> FieldOf(const std::string& text, std::string_view name,
                                          int base = 10) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(name) && line.size() > name.size() &&
        (line[name.size()] == ':' || line[name.size()] == ' ')) {
      return std::strtoull(line.c_str() + name.size() + 1, nullptr, base);
    }
  }
  return std::nullopt;
}

}  // namespace

bool ShowsProcessStates() {
  return ::access("/proc/self/stat", R_OK) == 0;
}

int EndingOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) {
    return "exit code " + std::to_string(WEXITSTATUS(status));
  }
  const char* const name = ::sigabbrev_np(WTERMSIG(status));
  return "death by signal " + std::to_string(WTERMSIG(status)) +
         (name != nullptr ? std::string(" (SIG") + name + ")" : std::string()) +
         (WCOREDUMP(status) ? " with a core dump" : " without a core dump");
}

int StatusOfDeathBy(int signal) {
  const InheritedState inherited({});
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    if (::sigaction(signal, &defaultAction, nullptr) != 0) {
      // One that the C library keeps for itself: an action of zeros is the default.
      const KernelAction zeros{};
      SetKernelAction(signal, &zeros, nullptr);
    }
    sigset_t every;  // the C library's own signals among them, which its sigfillset leaves out
    std::memset(&every, 0xFF, sizeof every);
    ::sigprocmask(SIG_UNBLOCK, &every, nullptr);
    // Not raise, which glibc refuses for the signals it keeps for itself.
    (void)::kill(::getpid(), signal);  // its default ends this process here
    ::_exit(127);
  }
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (pid < 0) {
    throw std::system_error(errno, std::generic_category(), "fork");
  }
  return status;
}

Child::Child(const std::string& program, int input, int output, const ChildOptions& options) {
  PipeEnds errors = MakePipe();
  const StreamActions streams(input, output, errors.write.Get());
  const SpawnAttributes attributes(options);
  const std::vector<char*> argv =
      NullEnded({const_cast<char*>(program.c_str())}, options.arguments);
  const std::vector<char*> envp = EnvironmentWith(options.environment);
  int error = 0;
  {
    const InheritedState inherited(options);
    error = posix_spawn(&pid_, argv[0], streams.Get(), attributes.Get(), argv.data(), envp.data());
  }
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), program);
  }
  errors_ = std::move(errors.read);
}

Child::~Child() {
  try {
    Kill();
  } catch (const std::system_error&) {
    // A child that cannot be waited for has gone already; nothing is left to stop.
  }
}

void Child::Signal(int signal) {
  if (!ending_) {
    ::kill(pid_, signal);
  }
}

void Child::Kill() {
  if (!ending_) {
    ::kill(pid_, SIGKILL);
    WaitFor();
  }
}

std::optional<unsigned long long> Child::Progress() const {
  const std::string io = FileContent("/proc/" + std::to_string(pid_) + "/io");
  const std::optional<unsigned long long> read = FieldOf(io, "rchar");
  const std::optional<unsigned long long> written = FieldOf(io, "wchar");
  if (!read || !written) {
    return std::nullopt;
  }
  return *read + *written;
}

std::optional<long> Child::Sleeps() const {
  const std::optional<unsigned long long> switches =
      FieldOf(FileContent("/proc/" + std::to_string(pid_) + "/status"), "voluntary_ctxt_switches");
  return switches ? std::optional(static_cast<long>(*switches)) : std::nullopt;
}

bool Child::Traced() const {
  return FieldOf(FileContent("/proc/" + std::to_string(pid_) + "/status"), "TracerPid")
             .value_or(0) != 0;
}

std::optional<int> Child::WaitFor(std::chrono::milliseconds stall) {
  auto deadline = std::chrono::steady_clock::now() + stall;
  std::optional<unsigned long long> progress = Progress();
  while (!ending_) {
    int status = 0;
    const auto before = ChildrenProcessorTime();
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      // Children are waited for one at a time, so what the count grew by is this child's.
      processorTime_ =
          std::chrono::duration_cast<std::chrono::milliseconds>(ChildrenProcessorTime() - before);
      status_ = status;
      ending_ = EndingOf(status);
    } else if (ended < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "waitpid");
    } else if (const auto now = Progress(); now && now != progress) {
      progress = now;
      deadline = std::chrono::steady_clock::now() + stall;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  return ending_;
}

bool Child::Running() {
  return !WaitFor(std::chrono::milliseconds(0));
}

bool Child::AwaitAsleep(std::chrono::milliseconds limit) const {
  return AwaitSettled("S", limit);
}

bool Child::AwaitSettled(std::string_view states, std::chrono::milliseconds limit) const {
  const std::string status = "/proc/" + std::to_string(pid_) + "/status";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::vector<std::string> fields = StatFields(pid_);
    if (fields.empty()) {
      return false;
    }
    // A signal pending for the child, or for its thread, that it has not blocked wakes it.
    const std::string masks = FileContent(status);
    const auto mask = [&](std::string_view name) { return FieldOf(masks, name, 16).value_or(0); };
    const bool pending = ((mask("SigPnd") | mask("ShdPnd")) & ~mask("SigBlk")) != 0;
    if (fields[0] == "Z" || (states.find(fields[0]) != std::string_view::npos && !pending)) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool Child::IdlesFor(std::chrono::milliseconds window) const {
  // The processor time that the kernel has counted for the child so far, user and system.
  const auto used = [this]() -> std::optional<std::chrono::milliseconds> {
    const std::vector<std::string> fields = StatFields(pid_);
    if (fields.size() < 13 || fields[0] == "Z") {
      return std::nullopt;  // it has ended
    }
    const long ticks = std::stol(fields[11]) + std::stol(fields[12]);
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
  };
  const std::optional<std::chrono::milliseconds> start = used();
  const auto end = std::chrono::steady_clock::now() + window;
  while (start) {
    const std::optional<std::chrono::milliseconds> now = used();
    if (!now || *now - *start > window / 4) {
      return false;
    }
    if (std::chrono::steady_clock::now() >= end) {
      return true;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

bool Child::AwaitSleeps(long count, std::chrono::milliseconds stall) const {
  std::optional<long> sleeps = Sleeps();
  if (!sleeps) {
    return false;
  }
  const long wanted = *sleeps + count;
  auto deadline = std::chrono::steady_clock::now() + stall;
  while (*sleeps < wanted) {
    const std::optional<long> now = Sleeps();
    if (!now) {
      return false;  // it has ended
    }
    if (*now != *sleeps) {
      sleeps = now;
      deadline = std::chrono::steady_clock::now() + stall;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    } else {
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  return true;
}

bool Child::Stopped() const {
  const std::vector<std::string> fields = StatFields(pid_);
  return !fields.empty() && fields[0] == "T";
}

std::string Child::Errors() {
  Kill();
  if (!errorText_) {
    errorText_ = ReadToEnd(errors_.Get());
  }
  return *errorText_;
}

Outcome Finish(Child& child, const Descriptor& output) {
  Outcome outcome;
  outcome.exitCode = child.WaitFor();
  child.Kill();
  outcome.output = ReadToEnd(output.Get());
  outcome.errors = child.Errors();
  return outcome;
}
