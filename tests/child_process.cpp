#include "child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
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

/// How a child starts its signals: as a fresh process has them, whatever the test and what started
/// it do (SIGPIPE and SIGXFSZ unless they are to stay ignored).
class SignalAttributes {
 public:
  explicit SignalAttributes(bool keepIgnored) {
    posix_spawnattr_init(&attributes_);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int ending : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      sigaddset(&defaults, ending);
    }
    if (!keepIgnored) {
      sigaddset(&defaults, SIGPIPE);
      sigaddset(&defaults, SIGXFSZ);
    }
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
  }
  SignalAttributes(const SignalAttributes&) = delete;
  SignalAttributes& operator=(const SignalAttributes&) = delete;
  ~SignalAttributes() { posix_spawnattr_destroy(&attributes_); }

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

/// Starts `argv` as a child under a file-size limit of `limit` bytes where there is one: a child
/// inherits the limit that stands when it starts, so the test's own is put back at once. Returns 0
/// or the error code.
int SpawnUnderLimit(pid_t& pid, const StreamActions& streams, const SignalAttributes& signals,
                    const std::vector<char*>& argv, const std::vector<char*>& envp,
                    std::optional<rlim_t> limit) {
  rlimit ownLimit{};
  ::getrlimit(RLIMIT_FSIZE, &ownLimit);
  if (limit) {
    const rlimit childLimit{*limit, ownLimit.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &childLimit);
  }
  const int error =
      posix_spawn(&pid, argv[0], streams.Get(), signals.Get(), argv.data(), envp.data());
  ::setrlimit(RLIMIT_FSIZE, &ownLimit);
  return error;
}

}  // namespace

bool ShowsProcessStates() {
  return ::access("/proc/self/stat", R_OK) == 0;
}

Child::Child(const std::string& program, int input, int output, const ChildOptions& options) {
  PipeEnds errors = MakePipe();
  const StreamActions streams(input, output, errors.write.Get());
  const SignalAttributes signals(options.keepSignalsIgnored);
  const std::vector<char*> argv =
      NullEnded({const_cast<char*>(program.c_str())}, options.arguments);
  const std::vector<char*> envp = EnvironmentWith(options.environment);
  if (const int error =
          SpawnUnderLimit(pid_, streams, signals, argv, envp, options.fileSizeLimit)) {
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
  if (!exitCode_) {
    ::kill(pid_, signal);
  }
}

void Child::Kill() {
  if (!exitCode_) {
    ::kill(pid_, SIGKILL);
    WaitFor(kRunLimit);
  }
}

std::optional<int> Child::WaitFor(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!exitCode_) {
    int status = 0;
    const auto before = ChildrenProcessorTime();
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      // Children are waited for one at a time, so what the count grew by is this child's.
      processorTime_ =
          std::chrono::duration_cast<std::chrono::milliseconds>(ChildrenProcessorTime() - before);
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (ended < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "waitpid");
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  return exitCode_;
}

bool Child::Running() {
  return !WaitFor(std::chrono::milliseconds(0));
}

bool Child::AwaitAsleep(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string path = "/proc/" + std::to_string(pid_) + "/stat";
  for (;;) {
    std::ifstream stat(path);
    std::string line;
    if (!std::getline(stat, line)) {
      return false;
    }
    // The state follows the command's name, which is in parentheses and may hold any character.
    const std::size_t nameEnd = line.rfind(')');
    const char state =
        nameEnd != std::string::npos && nameEnd + 2 < line.size() ? line[nameEnd + 2] : '?';
    if (state == 'S' || state == 'Z') {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string Child::Errors() {
  Kill();
  if (!errorText_) {
    errorText_ = ReadToEnd(errors_.Get());
  }
  return *errorText_;
}

Outcome Finish(Child& child, const Descriptor& output, std::chrono::milliseconds limit) {
  Outcome outcome;
  outcome.exitCode = child.WaitFor(limit);
  child.Kill();
  outcome.output = ReadToEnd(output.Get());
  outcome.errors = child.Errors();
  return outcome;
}
