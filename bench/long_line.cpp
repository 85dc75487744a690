// Times how long a program takes to discard a long line, and checks that what follows the line is
// left for the next reader.
//   long-line PROGRAM MIB RUNS MEDIUM...   (each MEDIUM file, pipe, socket or tcp)
// gives PROGRAM a line of MIB mebibytes and a line feed, then "rest\n", on standard input, RUNS
// times in each medium, taking the media in turn so that each sees the machine as the others do.
// A pipe is the system's default one (64 KiB on Linux), a socket a Unix stream socket, tcp a TCP
// connection on the loopback interface. For each medium it prints a line: the medium, the best
// time from the program's start to its end in milliseconds, and "kept" when every run left
// "rest\n" unread, else "lost". The bytes reach a pipe from memory without a copy (vmsplice), and
// a socket from memory in writes as large as it takes, by a writer that does nothing else, so that
// the time is the program's rather than the writer's.
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

constexpr std::string_view kRest = "rest\n";
/// The send buffer asked for a socket, so that the writer is seldom what the program waits on.
constexpr int kSocketBuffer = 4 << 20;

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(2);
}

void CloseOnExec(int fd) {
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    Die("fcntl");
  }
}

/// A whole run's input: a file that holds it, and the same bytes mapped in memory.
struct LongLine {
  int file = -1;
  std::string_view bytes;
};

/// A new unlinked file holding a line of `size` bytes, a line feed and kRest, at its start, and
/// those bytes mapped.
LongLine MakeLongLine(std::size_t size) {
  char path[] = "/tmp/long-line-XXXXXX";
  const int file = ::mkstemp(path);
  if (file < 0) {
    Die("mkstemp");
  }
  ::unlink(path);
  CloseOnExec(file);
  std::string bytes(size, 'x');
  bytes += '\n';
  bytes += kRest;
  for (std::string_view rest = bytes; !rest.empty();) {
    const ssize_t count = ::write(file, rest.data(), rest.size());
    if (count <= 0) {
      Die("write");
    }
    rest.remove_prefix(static_cast<std::size_t>(count));
  }
  void* const mapped = ::mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED | MAP_POPULATE, file, 0);
  if (mapped == MAP_FAILED) {
    Die("mmap");
  }
  return {file, std::string_view(static_cast<const char*>(mapped), bytes.size())};
}

/// A connected pair of TCP sockets on the loopback interface.
void MakeTcpPair(int ends[2]) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  auto* const named = reinterpret_cast<sockaddr*>(&address);
  ends[1] = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0 || ::bind(listener, named, size) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, named, &size) != 0 || ::connect(ends[1], named, size) != 0 ||
      (ends[0] = ::accept(listener, nullptr, nullptr)) < 0) {
    Die("tcp");
  }
  ::close(listener);
}

/// Writes all of `line` to the pipe or socket `fd` without copying it: a pipe is handed the
/// mapped pages themselves, a socket the file's.
void Feed(int fd, const LongLine& line, bool pipe) {
  for (off_t offset = 0; static_cast<std::size_t>(offset) < line.bytes.size();) {
    const std::size_t left = line.bytes.size() - static_cast<std::size_t>(offset);
    iovec pages{const_cast<char*>(line.bytes.data() + offset), left};
    const ssize_t count =
        pipe ? ::vmsplice(fd, &pages, 1, 0) : ::sendfile(fd, line.file, nullptr, left);
    if (count <= 0) {
      Die(pipe ? "vmsplice" : "sendfile");
    }
    offset += count;
  }
}

std::string ReadToEnd(int fd) {
  std::string bytes;
  char block[4096];
  for (ssize_t count; (count = ::read(fd, block, sizeof block)) > 0;) {
    bytes.append(block, static_cast<std::size_t>(count));
  }
  return bytes;
}

pid_t Start(const char* program, int input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) {
    Die(program);
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void AwaitEnd(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) {
    Die("waitpid");
  }
}

struct Run {
  double milliseconds;
  bool kept;
};

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

/// One run of `program` on `line` (a whole run's input), as the file itself or through a pipe or
/// socket that it is fed into.
Run RunOnce(const char* program, std::string_view medium, const LongLine& line) {
  const int file = line.file;
  ::lseek(file, 0, SEEK_SET);
  if (medium == "file") {
    const auto start = std::chrono::steady_clock::now();
    AwaitEnd(Start(program, file));
    const double milliseconds = Since(start);
    return {milliseconds, ReadToEnd(file) == kRest};
  }
  int ends[2];
  const bool pipe = medium == "pipe";
  if (medium == "tcp") {
    MakeTcpPair(ends);
  } else if ((pipe ? ::pipe(ends) : ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends)) != 0) {
    Die(pipe ? "pipe" : "socketpair");
  }
  CloseOnExec(ends[0]);
  CloseOnExec(ends[1]);
  if (!pipe && ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUFFORCE, &kSocketBuffer,
                            sizeof kSocketBuffer) != 0) {
    ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = Start(program, ends[0]);
  Feed(ends[1], line, pipe);
  ::shutdown(ends[1], SHUT_WR);
  ::close(ends[1]);
  AwaitEnd(pid);
  const double milliseconds = Since(start);
  const bool kept = ReadToEnd(ends[0]) == kRest;
  ::close(ends[0]);
  return {milliseconds, kept};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> media(argv + std::min(argc, 4), argv + argc);
  const bool known = std::all_of(media.begin(), media.end(), [](std::string_view medium) {
    return medium == "file" || medium == "pipe" || medium == "socket" || medium == "tcp";
  });
  if (media.empty() || !known) {
    std::fprintf(stderr, "usage: long-line PROGRAM MIB RUNS file|pipe|socket|tcp...\n");
    return 2;
  }
  const LongLine line = MakeLongLine(std::strtoul(argv[2], nullptr, 10) << 20);
  const int runs = std::max(1, std::atoi(argv[3]));
  std::vector<Run> best(media.size(), Run{1e300, true});
  for (int run = 0; run < runs; ++run) {
    for (std::size_t m = 0; m < media.size(); ++m) {
      const Run once = RunOnce(argv[1], media[m], line);
      best[m] = {std::min(best[m].milliseconds, once.milliseconds), best[m].kept && once.kept};
    }
  }
  for (std::size_t m = 0; m < media.size(); ++m) {
    std::printf("%.*s %.1f %s\n", static_cast<int>(media[m].size()), media[m].data(),
                best[m].milliseconds, best[m].kept ? "kept" : "lost");
  }
  return 0;
}
