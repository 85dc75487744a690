#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

[[noreturn]] void Throw(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A test process started with a standard descriptor closed would hand that number out for its
// own pipes and files, which then could not be given to a child as they are. And the test must not
// die of a reader or a file-size limit that a child's test set up.
const bool standardDescriptorsOpen = [] {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd) {
      std::abort();
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  return true;
}();

void CloseOnExec(int fd) {
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    Throw("fcntl");
  }
}

/// A pause between two looks at something that changes on its own.
constexpr std::chrono::milliseconds kPollInterval{2};

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

int Descriptor::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Descriptor::Reset() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = -1;
}

PipeEnds MakePipe() {
  int ends[2];
  if (::pipe(ends) != 0) {
    Throw("pipe");
  }
  PipeEnds pipe{Descriptor(ends[0]), Descriptor(ends[1])};
  CloseOnExec(ends[0]);
  CloseOnExec(ends[1]);
  return pipe;
}

PipeEnds MakeSocketPair(int type) {
  int ends[2];
  if (::socketpair(AF_UNIX, type, 0, ends) != 0) {
    Throw("socketpair");
  }
  PipeEnds pair{Descriptor(ends[0]), Descriptor(ends[1])};
  CloseOnExec(ends[0]);
  CloseOnExec(ends[1]);
  return pair;
}

Descriptor OpenPath(const char* path, int flags) {
  const int fd = ::open(path, flags);
  if (fd < 0) {
    Throw(path);
  }
  Descriptor opened(fd);
  CloseOnExec(fd);
  return opened;
}

Descriptor TemporaryFile(std::string_view content) {
  const char* directory = std::getenv("TMPDIR");
  std::string path =
      std::string(directory != nullptr ? directory : "/tmp") + "/matrix-report-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    Throw("mkstemp");
  }
  ::unlink(path.c_str());
  Descriptor file(fd);
  CloseOnExec(fd);
  WriteAll(fd, content);
  ::lseek(fd, 0, SEEK_SET);
  return file;
}

std::string ReadToEnd(int fd, std::chrono::milliseconds limit) {
  return ReadUntil(fd, {}, limit);
}

std::string ReadUntil(int fd, std::string_view ending, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string bytes;
  while (ending.empty() || bytes.find(ending) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd watched{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    char block[65536];
    const ssize_t count = ::read(fd, block, sizeof block);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break;
    }
    bytes.append(block, static_cast<std::size_t>(count));
  }
  return bytes;
}

bool TryWriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

void WriteAll(int fd, std::string_view bytes) {
  if (!TryWriteAll(fd, bytes)) {
    Throw("write");
  }
}

std::size_t BytesWaiting(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0) {
    Throw("FIONREAD");
  }
  return static_cast<std::size_t>(count);
}

/// How many bytes written to the socket end `fd` its peer has not read yet.
std::size_t BytesUnread(int fd) {
  int count = 0;
#ifdef TIOCOUTQ
  if (::ioctl(fd, TIOCOUTQ, &count) != 0) {
    Throw("TIOCOUTQ");
  }
#else
  socklen_t size = sizeof count;
  if (::getsockopt(fd, SOL_SOCKET, SO_NWRITE, &count, &size) != 0) {
    Throw("SO_NWRITE");
  }
#endif
  return static_cast<std::size_t>(count);
}

bool AwaitTaken(int fd, std::chrono::milliseconds limit) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    Throw("fstat");
  }
  const bool socket = S_ISSOCK(status.st_mode);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while ((socket ? BytesUnread(fd) : BytesWaiting(fd)) > 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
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

/// The processor time of all the children this process has waited for, user and system.
std::chrono::microseconds ChildrenProcessorTime() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto time = [](const timeval& t) {
    return std::chrono::microseconds(t.tv_sec * 1'000'000 + t.tv_usec);
  };
  return time(usage.ru_utime) + time(usage.ru_stime);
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
      Throw("waitpid");
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  return exitCode_;
}

bool ShowsProcessStates() {
  return ::access("/proc/self/stat", R_OK) == 0;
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
  return ReadToEnd(errors_.Get());
}

Outcome Finish(Child& child, const Descriptor& output) {
  Outcome outcome;
  outcome.exitCode = child.WaitFor(kRunLimit);
  child.Kill();
  outcome.output = ReadToEnd(output.Get());
  outcome.errors = child.Errors();
  return outcome;
}
