#include "child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <thread>

extern char** environ;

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

}  // namespace

bool ShowsProcessStates() {
  return ::access("/proc/self/stat", R_OK) == 0;
}

Child::Child(const std::string& program, int input, int output, const ChildOptions& options) {
  PipeEnds errors = MakePipe();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int streams[][2] = {{input, 0}, {output, 1}};
  for (const auto& [fd, target] : streams) {
    if (fd == kClosed) {
      posix_spawn_file_actions_addclose(&actions, target);
    } else {
      posix_spawn_file_actions_adddup2(&actions, fd, target);
    }
  }
  posix_spawn_file_actions_adddup2(&actions, errors.write.Get(), 2);

  // The child starts with SIGPIPE and SIGXFSZ as a fresh process has them, whatever the test does.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  if (!options.keepSignalsIgnored) {
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : options.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    envp.push_back(*variable);
  }
  for (const std::string& variable : options.environment) {
    envp.push_back(const_cast<char*>(variable.c_str()));
  }
  envp.push_back(nullptr);

  // A child inherits the limit that stands when it starts; the test's own is put back at once.
  rlimit ownLimit{};
  ::getrlimit(RLIMIT_FSIZE, &ownLimit);
  if (options.fileSizeLimit) {
    const rlimit childLimit{*options.fileSizeLimit, ownLimit.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &childLimit);
  }
  const int error =
      posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  ::setrlimit(RLIMIT_FSIZE, &ownLimit);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), program);
  }
  errors_ = std::move(errors.read);
}

Child::~Child() {
  Kill();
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

bool Child::AwaitAsleep(std::chrono::milliseconds limit) {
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

Outcome Finish(Child& child, const Descriptor& output) {
  Outcome outcome;
  outcome.exitCode = child.WaitFor(kRunLimit);
  child.Kill();
  outcome.output = ReadToEnd(output.Get());
  outcome.errors = child.Errors();
  return outcome;
}
