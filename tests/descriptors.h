#pragma once

// Descriptors for the tests to hand a program: pipes, sockets and files, and ways to read and
// write them that never wait longer than they are told to.
//
// Linking this file into a test program gives it a static initializer that runs before main: it
// reopens any closed standard descriptor on /dev/null (a closed one would be handed out for the
// tests' own pipes and files) and ignores SIGPIPE and SIGXFSZ, so that a reader or a file-size
// limit set up for a child never ends the test itself.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

/// An owned file descriptor, closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Reset(); }

  int Get() const { return fd_; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

/// The two ends of a new pipe or socket pair: `read` is the end to give the program as its
/// input, `write` the test's.
struct PipeEnds {
  Descriptor read;
  Descriptor write;
};

/// A new pipe; `flags` as pipe2(2) takes them (O_DIRECT: packet mode), close-on-exec added.
PipeEnds MakePipe(int flags = 0);

/// A connected pair of Unix sockets of `type` (SOCK_STREAM, SOCK_SEQPACKET, SOCK_DGRAM).
PipeEnds MakeSocketPair(int type);

/// A connected pair of sockets of `type` (SOCK_STREAM: TCP, SOCK_DGRAM: UDP) of `family`
/// (AF_INET, AF_INET6) on the loopback interface.
PipeEnds MakeInetPair(int family, int type);

/// A connected pair of TCP sockets on the loopback interface.
PipeEnds MakeTcpPair();

/// `path` opened with `flags`.
Descriptor OpenPath(const char* path, int flags);

/// The folder for the tests' temporary files: TMPDIR, or /tmp.
std::string TemporaryFolder();

/// A new file holding `content`, already unlinked, opened for reading and writing at its start.
Descriptor TemporaryFile(std::string_view content);

/// `limit` times the factor that the environment variable MATRIX_REPORT_TIME_FACTOR names (1
/// where it names none), which a slow machine or a busy build daemon sets: for a wait on
/// something that shows no progress of its own until it is done.
std::chrono::milliseconds Scaled(std::chrono::milliseconds limit);

/// The longest the tests wait while what they wait on makes no progress: 20 seconds, scaled. A
/// wait that sees progress (a byte comes, a byte is taken, the program reads or writes a byte)
/// starts its count again, so that a slow or busy machine only makes the wait longer.
std::chrono::milliseconds StallLimit();

/// Everything `fd` yields until its end, or until nothing has come for `stall`.
std::string ReadToEnd(int fd, std::chrono::milliseconds stall = StallLimit());

/// What `fd` yields until `ending` has arrived, or its end, or until nothing has come for
/// `stall`.
std::string ReadUntil(int fd, std::string_view ending,
                      std::chrono::milliseconds stall = StallLimit());

/// Writes all of `bytes` to `fd`.
void WriteAll(int fd, std::string_view bytes);

/// Writes all of `bytes` to `fd`, or as much as it takes before its reader goes; whether it took
/// them all.
bool TryWriteAll(int fd, std::string_view bytes);

/// Writes all of `bytes` to `fd`, a pipe or socket end of the test's own, as its reader makes room
/// for them, and gives up once it has made none for `stall`; whether it wrote them all.
bool WriteWhileTaken(int fd, std::string_view bytes,
                     std::chrono::milliseconds stall = StallLimit());

/// How many bytes wait to be read in the pipe, terminal or socket `fd`.
std::size_t BytesWaiting(int fd);

/// Waits until the reader at the other end of `fd`, a pipe or terminal end that the test reads
/// too, or a socket end that the test writes, has taken everything written to it, or until it has
/// taken nothing for `stall`; whether it took it all.
bool AwaitTaken(int fd, std::chrono::milliseconds stall = StallLimit());

/// Gives a pipe as much room as the system lets a test have (1 MiB where it can); returns the
/// room it has.
std::size_t Widen(int pipeEnd);

/// A pseudo-terminal in raw mode: the controller is the keyboard and the screen's other side.
struct Terminal {
  Descriptor controller;
  Descriptor screen;
};

/// A raw terminal whose read returns once `minimum` bytes have been typed (VMIN, with VTIME 0);
/// with 0, a read returns at once, with no byte when none has been typed.
Terminal OpenRawTerminal(unsigned char minimum = 1);

/// Makes a read of `terminal` return once `minimum` bytes have been typed (VMIN).
void SetMinimum(const Terminal& terminal, unsigned char minimum);
