/*
 * Builds connected descriptor pairs, files and raw terminals for tests, and moves bytes through
 * them without waiting endlessly on a silent peer. Setup calls that fail become std::system_error,
 * while the reading and waiting functions report a stall through what they return. The waits with
 * a limit count it from the last progress: ReadUntil and WriteWhileTaken let poll do the timing,
 * and AwaitTaken samples a byte count and moves its own deadline. TryWriteAll has no limit and
 * blocks as long as the descriptor does.
 */
#include "descriptors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace {

// Takes the reason from errno, so it has to run straight after the failed call, before another
// call can overwrite it.
[[noreturn]] void Throw(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

const bool standardDescriptorsOpen = [] {
  for (int fd = 0; fd <= 2; ++fd) {
    // open hands out the lowest free number, so going up from 0 puts /dev/null exactly on the
    // closed one: with 0 open and 1 closed, it returns 1. Any other result means the stream could
    // not be filled, and the program aborts.
    if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd) {
      std::abort();
    }
  }
  (void)::signal(SIGPIPE, SIG_IGN);  // neither can fail for these two
  (void)::signal(SIGXFSZ, SIG_IGN);
  return true;
}();

void CloseOnExec(int fd) {
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    Throw("fcntl");
  }
}

/// Owns the two ends of a new pipe or socket pair, closed on exec.
PipeEnds Owned(int readEnd, int writeEnd) {
  // Both ends are owned before CloseOnExec can throw, so an exception closes them.
  PipeEnds owned{Descriptor(readEnd), Descriptor(writeEnd)};
  CloseOnExec(readEnd);
  CloseOnExec(writeEnd);
  return owned;
}

/// A pause between two looks at something that changes on its own.
constexpr std::chrono::milliseconds kPollInterval{2};

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    Reset();
    // Release leaves -1 behind, so the destructor of `other` closes nothing.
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
  // Forgetting the number makes a second Reset harmless; the system may have given the same number
  // to another file by then.
  fd_ = -1;
}

PipeEnds MakePipe(int flags) {
  int ends[2];
#ifdef __linux__
  if (::pipe2(ends, flags) != 0) {
    Throw("pipe2");
  }
#else
  if (flags != 0 || ::pipe(ends) != 0) {
    Throw("pipe");
  }
#endif
  return Owned(ends[0], ends[1]);
}

PipeEnds MakeSocketPair(int type) {
  int ends[2];
  if (::socketpair(AF_UNIX, type, 0, ends) != 0) {
    Throw("socketpair");
  }
  return Owned(ends[0], ends[1]);
}

PipeEnds MakeInetPair(int family, int type) {
  // The port stays zero here, which lets bind choose a free one; getsockname then writes the
  // chosen port back into the address that connect uses.
  sockaddr_storage address{};
  socklen_t size = sizeof(sockaddr_in);
  if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_addr = in6addr_loopback;
    size = sizeof v6;
  } else {
    reinterpret_cast<sockaddr_in&>(address).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  address.ss_family = static_cast<sa_family_t>(family);
  auto* const named = reinterpret_cast<sockaddr*>(&address);
  if (type == SOCK_STREAM) {
    const Descriptor listener(::socket(family, SOCK_STREAM, 0));
    if (listener.Get() < 0 || ::bind(listener.Get(), named, size) != 0 ||
        ::listen(listener.Get(), 1) != 0 || ::getsockname(listener.Get(), named, &size) != 0) {
      Throw("listen");
    }
    // The listener's backlog completes the connection before accept is called, so one thread can
    // do both in turn without blocking.
    const int connected = ::socket(family, SOCK_STREAM, 0);
    if (connected < 0 || ::connect(connected, named, size) != 0) {
      Throw("connect");
    }
    const int accepted = ::accept(listener.Get(), nullptr, nullptr);
    if (accepted < 0) {
      Throw("accept");
    }
    return Owned(connected, accepted);
  }
  // Two datagram sockets, each bound to a port of its own and connected to the other's.
  PipeEnds ends{Descriptor(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
                Descriptor(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0))};
  // Copied while the port is still zero, so that the second socket gets a port of its own. Both
  // names must be known before either socket connects to the other.
  sockaddr_storage other = address;
  socklen_t otherSize = size;
  auto* const otherNamed = reinterpret_cast<sockaddr*>(&other);
  if (ends.read.Get() < 0 || ends.write.Get() < 0 || ::bind(ends.read.Get(), named, size) != 0 ||
      ::getsockname(ends.read.Get(), named, &size) != 0 ||
      ::bind(ends.write.Get(), otherNamed, otherSize) != 0 ||
      ::getsockname(ends.write.Get(), otherNamed, &otherSize) != 0 ||
      ::connect(ends.read.Get(), otherNamed, otherSize) != 0 ||
      ::connect(ends.write.Get(), named, size) != 0) {
    Throw("datagram pair");
  }
  return ends;
}

PipeEnds MakeTcpPair() {
  return MakeInetPair(AF_INET, SOCK_STREAM);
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

std::string TemporaryFolder() {
  const char* const folder = std::getenv("TMPDIR");
  return folder != nullptr ? folder : "/tmp";
}

Descriptor TemporaryFile(std::string_view content) {
  // mkstemp replaces the six X characters in place, so the path has to be a writable string.
  std::string path = TemporaryFolder() + "/matrix-report-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    Throw("mkstemp");
  }
  ::unlink(path.c_str());
  Descriptor file(fd);
  CloseOnExec(fd);
  // Writing leaves the offset at the end of the content; the seek after it lets a reader start at
  // the first byte.
  WriteAll(fd, content);
  ::lseek(fd, 0, SEEK_SET);
  return file;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds limit) {
  // Read once, at the first call. An unset, unreadable, zero or negative value counts as 1; with
  // 2.5, a limit of 20000 ms becomes 50000 ms.
  static const double factor = [] {
    const char* const named = std::getenv("MATRIX_REPORT_TIME_FACTOR");
    const double value = named != nullptr ? std::strtod(named, nullptr) : 0;
    return value > 0 ? value : 1.0;
  }();
  return std::chrono::milliseconds(
      static_cast<std::int64_t>(static_cast<double>(limit.count()) * factor));
}

std::chrono::milliseconds StallLimit() {
  return Scaled(std::chrono::milliseconds(20'000));
}

std::string ReadToEnd(int fd, std::chrono::milliseconds stall) {
  return ReadUntil(fd, {}, stall);
}

std::string ReadUntil(int fd, std::string_view ending, std::chrono::milliseconds stall) {
  std::string bytes;
  // An empty `ending` has to be tested apart, since find would match it at once; this is how
  // ReadToEnd reads on to the end. Searching all the bytes so far finds an ending split over two
  // reads, and the result may hold bytes that came after it.
  while (ending.empty() || bytes.find(ending) == std::string::npos) {
    pollfd watched{fd, POLLIN, 0};
    // Each round gives poll the full `stall` again, so the limit applies to a silence, not to the
    // whole read.
    const int polled = ::poll(&watched, 1, static_cast<int>(stall.count()));
    if (polled < 0 && errno == EINTR) {
      continue;
    }
    // A timeout or a failed poll ends the read with what has come so far; the caller has to judge
    // from the bytes whether it is complete.
    if (polled <= 0) {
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
    // A write may take only part of the bytes, so the rest is offered again. With SIGPIPE ignored,
    // a reader that has gone shows up as an error here and gives false.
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

bool WriteWhileTaken(int fd, std::string_view bytes, std::chrono::milliseconds stall) {
  // The flags belong to the open file, which duplicates of the descriptor share, so they are put
  // back after the loop however it ends. Without O_NONBLOCK, a write to a full pipe would block
  // past `stall`.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno != EAGAIN && errno != EINTR) {
      break;
    }
    pollfd room{fd, POLLOUT, 0};
    // Only a timeout gives up; an interrupted poll returns -1 and leads to another write.
    if (::poll(&room, 1, static_cast<int>(stall.count())) == 0) {
      break;  // no room was made
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return bytes.empty();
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

bool AwaitTaken(int fd, std::chrono::milliseconds stall) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    Throw("fstat");
  }
  const bool socket = S_ISSOCK(status.st_mode);
  // A socket end is the writing side, so its outgoing queue is counted; for a pipe or terminal the
  // test holds the reading side and counts what waits there.
  const auto waiting = [&] { return socket ? BytesUnread(fd) : BytesWaiting(fd); };
  auto deadline = std::chrono::steady_clock::now() + stall;
  for (std::size_t left = waiting(); left > 0;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
    // A changed count restarts the limit: if 10 bytes were left and 4 are now, the reader gets
    // another full `stall` for those 4.
    if (const std::size_t now = waiting(); now != left) {
      left = now;
      deadline = std::chrono::steady_clock::now() + stall;  // a byte was taken
    }
  }
  return true;
}

std::size_t Widen(int pipeEnd) {
#ifdef F_SETPIPE_SZ
  ::fcntl(pipeEnd, F_SETPIPE_SZ, 1 << 20);
  // The request for 1 MiB may be refused, so the room is asked for rather than assumed.
  const int room = ::fcntl(pipeEnd, F_GETPIPE_SZ);
  return room > 0 ? static_cast<std::size_t>(room) : 0;
#else
  (void)pipeEnd;
  return 4096;
#endif
}

Terminal OpenRawTerminal(unsigned char minimum) {
  // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. grantpt and
  // unlockpt have to come before the screen side is opened.
  Descriptor controller(::posix_openpt(O_RDWR | O_NOCTTY));
  if (controller.Get() < 0 || ::grantpt(controller.Get()) != 0 ||
      ::unlockpt(controller.Get()) != 0) {
    Throw("posix_openpt");
  }
  CloseOnExec(controller.Get());
  Descriptor screen = OpenPath(::ptsname(controller.Get()), O_RDWR | O_NOCTTY);
  termios mode{};
  ::tcgetattr(screen.Get(), &mode);
  // Input passes unchanged: no carriage return or newline is translated, and no byte pauses the
  // output.
  mode.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Without ICANON a read does not wait for a whole line, and VMIN takes effect; without ISIG, the
  // interrupt character arrives as a byte and raises no signal.
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cflag = (mode.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
  mode.c_cc[VTIME] = 0;
  if (::tcsetattr(screen.Get(), TCSANOW, &mode) != 0) {
    Throw("tcsetattr");
  }
  Terminal terminal{std::move(controller), std::move(screen)};
  SetMinimum(terminal, minimum);
  return terminal;
}

void SetMinimum(const Terminal& terminal, unsigned char minimum) {
  termios mode{};
  ::tcgetattr(terminal.screen.Get(), &mode);
  // Only this entry changes in the mode just read back, so the raw settings stay as they were.
  mode.c_cc[VMIN] = minimum;
  if (::tcsetattr(terminal.screen.Get(), TCSANOW, &mode) != 0) {
    Throw("tcsetattr");
  }
}
