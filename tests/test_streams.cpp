/*
 * Backs a program's standard input and output with a temporary file, pipe or socket pair, keeping
 * one end for the test. Both constructors branch on the medium: a file has no stream to end, while
 * the others come from one helper whose read and write ends Input and Output assign in opposite
 * ways. Output's program end must be let go before reading a stream, or the end never arrives.
 */
#include "test_streams.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace {

/// What a stream socket surely takes at once without a reader.
constexpr std::size_t kSocketRoom = std::size_t{16} * 1024;

/// A new pipe or stream socket pair of `medium`'s.
PipeEnds MakeStream(Medium medium) {
  switch (medium) {
    case Medium::pipe:
      return MakePipe();
    case Medium::tcp:
      return MakeTcpPair();
    default:
      return MakeSocketPair(SOCK_STREAM);
  }
}

}  // namespace

const char* NameOf(Medium medium) {
  switch (medium) {
    case Medium::file:
      return "File";
    case Medium::pipe:
      return "Pipe";
    case Medium::socket:
      return "Socket";
    case Medium::tcp:
      return "Tcp";
  }
  return "Unknown";
}

void PrintTo(Medium medium, std::ostream* os) {
  *os << NameOf(medium);
}

void PrintTo(const MessageSocketKind& kind, std::ostream* os) {
  *os << kind.name;
}

PipeEnds MessagePair(const MessageSocketKind& kind) {
  return kind.family == AF_UNIX ? MakeSocketPair(kind.type) : MakeInetPair(kind.family, kind.type);
}

Input::Input(Medium medium, std::string_view bytes, bool more) : medium_(medium) {
  if (medium == Medium::file) {
    programEnd_ = TemporaryFile(bytes);
    return;
  }
  PipeEnds ends = MakeStream(medium);
  programEnd_ = std::move(ends.read);
  testEnd_ = std::move(ends.write);
  // A write beyond the room could block forever with no reader yet, so exactly `room` bytes still
  // go in here and one more needs the feeder.
  const std::size_t room = medium == Medium::pipe ? Widen(testEnd_.Get()) : kSocketRoom;
  if (bytes.size() <= room) {
    Write(bytes);
    if (!more) {
      End();
    }
    return;
  }
  if (more) {
    throw std::invalid_argument("an input that does not fit must be ended at once");
  }
  // The thread owns a copy, since the caller's view may not outlive this constructor.
  feeder_ = std::thread([this, all = std::string(bytes)] {
    TryWriteAll(testEnd_.Get(), all);
    End();
  });
}

Input::~Input() {
  if (feeder_.joinable()) {
    // Closing the read end before joining lets a blocked write fail; the other order could hang.
    programEnd_.Reset();
    feeder_.join();
  }
}

void Input::Write(std::string_view bytes) {
  WriteAll(testEnd_.Get(), bytes);
}

void Input::End() {
  if (medium_ == Medium::socket || medium_ == Medium::tcp) {
    ::shutdown(testEnd_.Get(), SHUT_WR);
  } else {
    testEnd_.Reset();
  }
}

bool Input::AwaitTaken() {
  return ::AwaitTaken(medium_ == Medium::pipe ? programEnd_.Get() : testEnd_.Get());
}

std::string Input::Rest() {
  // Without an end, the read below would wait forever; a feeder ends the stream itself.
  if (!feeder_.joinable() && medium_ != Medium::file) {
    End();
  }
  std::string rest = ReadToEnd(programEnd_.Get());
  if (feeder_.joinable()) {
    feeder_.join();
  }
  return rest;
}

Output::Output(Medium medium) : medium_(medium) {
  if (medium == Medium::file) {
    testEnd_ = TemporaryFile("");
    // The duplicate shares one file offset with the test's descriptor, so Read must rewind first.
    programEnd_ = Descriptor(::fcntl(testEnd_.Get(), F_DUPFD_CLOEXEC, 0));
    return;
  }
  PipeEnds ends = MakeStream(medium);
  programEnd_ = std::move(ends.write);
  testEnd_ = std::move(ends.read);
}

void Output::LetGo() {
  programEnd_.Reset();
}

std::size_t Output::Written() const {
  if (medium_ != Medium::file) {
    return BytesWaiting(testEnd_.Get());
  }
  struct stat status {};
  ::fstat(testEnd_.Get(), &status);
  return static_cast<std::size_t>(status.st_size);
}

std::string Output::Read() {
  if (medium_ == Medium::file) {
    ::lseek(testEnd_.Get(), 0, SEEK_SET);
  }
  return ReadToEnd(testEnd_.Get());
}
