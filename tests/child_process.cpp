#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

[[noreturn]] void Throw(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A test process started with a standard descriptor closed would hand that number out for its
// own pipes and files, which then could not be given to a child as they are.
const bool standardDescriptorsOpen = [] {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd) {
      std::abort();
    }
  }
  return true;
}();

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
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    Throw("pipe2");
  }
  return {Descriptor(ends[0]), Descriptor(ends[1])};
}

Descriptor OpenPath(const char* path, int flags) {
  const int fd = ::open(path, flags | O_CLOEXEC);
  if (fd < 0) {
    Throw(path);
  }
  return Descriptor(fd);
}

Descriptor TemporaryFile(std::string_view content) {
  const char* directory = std::getenv("TMPDIR");
  std::string path =
      std::string(directory != nullptr ? directory : "/tmp") + "/matrix-report-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    Throw("mkostemp");
  }
  ::unlink(path.c_str());
  Descriptor file(fd);
  WriteAll(fd, content);
  ::lseek(fd, 0, SEEK_SET);
  return file;
}

std::string ReadToEnd(int fd) {
  std::string bytes;
  char block[4096];
  for (;;) {
    const ssize_t count = ::read(fd, block, sizeof block);
    if (count > 0) {
      bytes.append(block, static_cast<std::size_t>(count));
    } else if (count == 0) {
      return bytes;
    } else if (errno != EINTR) {
      Throw("read");
    }
  }
}

std::string ReadUntil(int fd, std::string_view ending, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string bytes;
  while (bytes.find(ending) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd watched{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    char block[4096];
    const ssize_t count = ::read(fd, block, sizeof block);
    if (count <= 0) {
      break;
    }
    bytes.append(block, static_cast<std::size_t>(count));
  }
  return bytes;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      Throw("write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

Child::Child(const std::string& program, int input, int output,
             const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment) {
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

  // The child starts with SIGPIPE as a fresh process has it, whatever the test runner does.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    envp.push_back(*variable);
  }
  for (const std::string& variable : environment) {
    envp.push_back(const_cast<char*>(variable.c_str()));
  }
  envp.push_back(nullptr);

  const int error =
      posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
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
  if (!ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ended_ = true;
  }
}

std::optional<int> Child::WaitFor(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      ended_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (ended < 0 && errno != EINTR) {
      Throw("waitpid");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string Child::Errors() {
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
