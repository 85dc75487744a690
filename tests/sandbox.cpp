// Starts a program in a sandbox of a test's choosing, as a container, a hardened service manager
// or an old kernel might start it:
//   sandbox [OPTION]... -- PROGRAM [ARGUMENT]...
// where each OPTION is one of
//   --refuse CALL:ERROR  the system refuses CALL with ERROR (ENOSYS, EPERM, EACCES, EINVAL,
//                        EOPNOTSUPP), or with 0 makes it return 0 and do nothing. CALL is a system
//                        call's name, or peek (a receive with MSG_PEEK), drop (a receive with
//                        MSG_TRUNC and without MSG_PEEK), poll (poll and ppoll),
//                        select (select and pselect), write-output (a write to standard output),
//                        or fstat or fcntl (those calls on standard input and output)
//   --refuse-input CALL:ERROR  the same, where the call's first argument is standard input (0),
//                        as a filter may refuse a call on one descriptor and allow it on others
//   --dev-null PATH      PATH stands where /dev/null was (a regular file, a FIFO, /dev/full); with
//                        none, /dev is empty
//   --open-files N       the process may hold at most N descriptors, and holds none but its
//                        standard ones
//   --old-release        the kernel tells its release as 2.6, as an older kernel would (the
//                        UNAME26 personality)
//   --short-write        the first write to standard output takes only half of its bytes, as a
//                        write to a busy device may (the launcher traces the program for it)
//   --second-reader N    another reader of standard input takes N bytes of it just before the
//                        program's first one-byte read of it (the launcher, tracing the program)
// It exits with 77 and the reason on standard error where the system cannot make the sandbox.
#include <elf.h>
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "refusal_errors.h"

namespace {

constexpr int kCannotSandbox = 77;

[[noreturn]] void Stop(int code, const std::string& why) {
  (void)std::fprintf(stderr, "sandbox: %s\n", why.c_str());  // the exit code tells it too
  std::exit(code);
}

int ErrorNamed(std::string_view name) {
  if (name == "0") {
    return 0;
  }
  for (const auto& [known, code] : kRefusalErrors) {
    if (name == known) {
      return code;
    }
  }
  Stop(2, "no such error as " + std::string(name));
}

/// A condition on argument `number` of a call: its value, masked with `mask` for
/// SCMP_CMP_MASKED_EQ, compared by `op` with `value`.
scmp_arg_cmp Argument(unsigned number, scmp_compare op, scmp_datum_t value, scmp_datum_t mask = 0) {
  return {.arg = number,
          .op = op,
          .datum_a = op == SCMP_CMP_MASKED_EQ ? mask : value,
          .datum_b = op == SCMP_CMP_MASKED_EQ ? value : mask};
}

/// Adds the rule that refuses `call`, with `error`, to `filter`: on any descriptor, or where
/// `onInputAlone`, only where the call's first argument is standard input.
void Refuse(scmp_filter_ctx filter, std::string_view call, int error, bool onInputAlone) {
  const std::uint32_t action = SCMP_ACT_ERRNO(static_cast<std::uint16_t>(error));
  const auto add = [&](const char* name, std::vector<scmp_arg_cmp> arguments = {}) {
    if (onInputAlone) {
      arguments.push_back(Argument(0, SCMP_CMP_EQ, STDIN_FILENO));
    }
    const int number = seccomp_syscall_resolve_name(name);
    if (number != __NR_SCMP_ERROR &&
        seccomp_rule_add_array(filter, action, number, static_cast<unsigned>(arguments.size()),
                               arguments.data()) != 0) {
      Stop(kCannotSandbox, std::string("no rule for ") + name);
    }
  };
  if (call == "peek") {
    add("recvfrom", {Argument(3, SCMP_CMP_MASKED_EQ, MSG_PEEK, MSG_PEEK)});
    add("recvmsg", {Argument(2, SCMP_CMP_MASKED_EQ, MSG_PEEK, MSG_PEEK)});
  } else if (call == "drop") {
    constexpr scmp_datum_t kBoth = MSG_TRUNC | MSG_PEEK;
    add("recvfrom", {Argument(3, SCMP_CMP_MASKED_EQ, MSG_TRUNC, kBoth)});
    add("recvmsg", {Argument(2, SCMP_CMP_MASKED_EQ, MSG_TRUNC, kBoth)});
  } else if (call == "poll") {
    for (const char* name : {"poll", "ppoll", "ppoll_time64"}) {
      add(name);
    }
  } else if (call == "select") {
    for (const char* name : {"select", "_newselect", "pselect6", "pselect6_time64"}) {
      add(name);
    }
  } else if (call == "fstat" || call == "fcntl") {
    // On standard input and output alone: the system's loader and the sanitizers' runtime use
    // them on descriptors of their own.
    const auto names = call == "fstat" ? std::vector<const char*>{"fstat", "fstat64", "newfstatat",
                                                                  "fstatat64", "statx"}
                                       : std::vector<const char*>{"fcntl", "fcntl64"};
    for (const char* name : names) {
      add(name, {Argument(0, SCMP_CMP_LE, STDOUT_FILENO)});
    }
  } else if (call == "write-output") {
    add("write", {Argument(0, SCMP_CMP_EQ, STDOUT_FILENO)});
  } else {
    add(std::string(call).c_str());
  }
}

/// Makes this process a mount namespace of its own, as root or as an unprivileged user.
void UnshareMounts() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t user = ::getuid();
    const gid_t group = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      Stop(kCannotSandbox, std::string("no mount namespace: ") + std::strerror(errno));
    }
    const auto write = [](const char* path, const std::string& text) {
      const int fd = ::open(path, O_WRONLY);
      const bool written =
          fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) {
        ::close(fd);
      }
      return written;
    };
    if (!write("/proc/self/setgroups", "deny") ||
        !write("/proc/self/uid_map", "0 " + std::to_string(user) + " 1") ||
        !write("/proc/self/gid_map", "0 " + std::to_string(group) + " 1")) {
      Stop(kCannotSandbox, "no user namespace of its own");
    }
  }
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    Stop(kCannotSandbox, std::string("mounts stay shared: ") + std::strerror(errno));
  }
}

void ReplaceDevNull(const std::string& path) {
  UnshareMounts();
  const bool replaced = path == "none"
                            ? ::mount("none", "/dev", "tmpfs", 0, nullptr) == 0
                            : ::mount(path.c_str(), "/dev/null", nullptr, MS_BIND, nullptr) == 0;
  if (!replaced) {
    Stop(kCannotSandbox, "cannot replace /dev/null: " + std::string(std::strerror(errno)));
  }
}

/// Makes the kernel tell its release as 2.6 to this process and what it runs.
void TellAnOlderRelease() {
  if (::personality(UNAME26) == -1) {
    Stop(kCannotSandbox, "no older release to tell");
  }
}

/// Where a traced process's registers hold a write's count of bytes.
#if defined(__x86_64__)
unsigned long long& CountOfCall(user_regs_struct& registers) {
  return registers.rdx;
}
#elif defined(__aarch64__)
unsigned long long& CountOfCall(user_regs_struct& registers) {
  return registers.regs[2];
}
#endif

/// What the launcher does to a traced program: halve its first write to standard output, and
/// take bytes of standard input just before its first one-byte read of it.
struct Tracing {
  bool shortWrite = false;
  std::size_t secondReader = 0;
};

/// Reads `count` bytes of standard input, as another reader would.
void ReadAsAnother(std::size_t count) {
  std::vector<char> taken(count);
  for (std::size_t done = 0; done < count;) {
    const ssize_t read = ::read(STDIN_FILENO, taken.data() + done, count - done);
    if (read <= 0) {
      Stop(kCannotSandbox, "the second reader found no input");
    }
    done += static_cast<std::size_t>(read);
  }
}

/// Does what `option` asks where it takes no value; whether it is such an option.
bool TakeFlag(std::string_view option, Tracing& tracing) {
  if (option == "--short-write") {
    tracing.shortWrite = true;
    return true;
  }
  if (option == "--old-release") {
    TellAnOlderRelease();
    return true;
  }
  return false;
}

#if defined(__x86_64__) || defined(__aarch64__)
/// Does what `tracing` asks, and has yet to do, at the traced `child`'s stop at a call's entry.
void AtCallEntry(pid_t child, Tracing& tracing) {
  __ptrace_syscall_info call{};
  if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call) <= 0 ||
      call.op != PTRACE_SYSCALL_INFO_ENTRY) {
    return;
  }
  const auto number = call.entry.nr;
  const auto* const arguments = call.entry.args;
  if (tracing.secondReader > 0 && number == SYS_read && arguments[0] == STDIN_FILENO &&
      arguments[2] == 1) {
    ReadAsAnother(tracing.secondReader);
    tracing.secondReader = 0;
  }
  user_regs_struct registers{};
  iovec held{&registers, sizeof registers};
  if (tracing.shortWrite && number == SYS_write && arguments[0] == STDOUT_FILENO &&
      arguments[2] > 1 && ::ptrace(PTRACE_GETREGSET, child, NT_PRSTATUS, &held) == 0) {
    CountOfCall(registers) /= 2;
    tracing.shortWrite = ::ptrace(PTRACE_SETREGSET, child, NT_PRSTATUS, &held) != 0;
  }
}
#endif

/// Runs `command` traced, doing what `tracing` asks at the program's calls; exits as it does.
[[noreturn]] void RunTraced(char** command, Tracing tracing) {
#if defined(__x86_64__) || defined(__aarch64__)
  const pid_t child = ::fork();
  if (child == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    (void)::raise(SIGSTOP);  // the tracer goes on when it has seen the stop
    ::execv(command[0], command);
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSTOPPED(status) ||
      ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
               PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) != 0) {
    Stop(kCannotSandbox, "cannot trace the program");
  }
  int signal = 0;
  for (;;) {
    const bool done = !tracing.shortWrite && tracing.secondReader == 0;
    ::ptrace(done ? PTRACE_CONT : PTRACE_SYSCALL, child, nullptr, signal);
    if (::waitpid(child, &status, 0) != child) {
      Stop(kCannotSandbox, "lost the program");
    }
    if (WIFEXITED(status)) {
      std::exit(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
      std::exit(128 + WTERMSIG(status));
    }
    signal = 0;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // A signal for the program goes on to it; the trap of its exec does not.
      signal = (status >> 16) == 0 && WSTOPSIG(status) != SIGTRAP ? WSTOPSIG(status) : 0;
      continue;
    }
    AtCallEntry(child, tracing);
  }
#else
  (void)command;
  (void)tracing;
  Stop(kCannotSandbox, "no tracing on this processor");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) {
    Stop(kCannotSandbox, "no seccomp filter");
  }
  bool refusing = false;
  Tracing tracing;
  std::optional<rlim_t> openFiles;
  int next = 1;
  for (; next + 1 < argc && std::string_view(argv[next]) != "--"; next += 2) {
    const std::string_view option = argv[next];
    if (TakeFlag(option, tracing)) {
      --next;
      continue;
    }
    const std::string value = argv[next + 1];
    if ((option == "--refuse" || option == "--refuse-input") &&
        value.find(':') != std::string::npos) {
      const std::size_t colon = value.find(':');
      Refuse(filter, std::string_view(value).substr(0, colon), ErrorNamed(value.substr(colon + 1)),
             option == "--refuse-input");
      refusing = true;
    } else if (option == "--dev-null") {
      ReplaceDevNull(value);
    } else if (option == "--second-reader") {
      tracing.secondReader = std::strtoul(value.c_str(), nullptr, 10);
    } else if (option == "--open-files") {
      openFiles = std::strtoul(value.c_str(), nullptr, 10);
    } else {
      Stop(2, "no such option as " + std::string(option));
    }
  }
  if (next + 1 >= argc || std::string_view(argv[next]) != "--") {
    Stop(2,
         "usage: sandbox [--refuse CALL:ERROR | --refuse-input CALL:ERROR | --dev-null PATH | "
         "--open-files N | --old-release | --short-write | --second-reader N]... -- PROGRAM");
  }
  if (refusing && seccomp_load(filter) != 0) {
    Stop(kCannotSandbox, "this kernel takes no seccomp filter");
  }
  seccomp_release(filter);
  if (openFiles) {
    for (int fd = 3, highest = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < highest; ++fd) {
      ::close(fd);  // whatever the launcher's parent let through
    }
    const rlimit limit{*openFiles, *openFiles};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      Stop(kCannotSandbox, "cannot limit the descriptors");
    }
  }
  if (tracing.shortWrite || tracing.secondReader > 0) {
    RunTraced(argv + next + 1, tracing);
  }
  ::execv(argv[next + 1], argv + next + 1);
  Stop(127, std::string("cannot start ") + argv[next + 1] + ": " + std::strerror(errno));
}
