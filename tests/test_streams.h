#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "child_process.h"

/// What a standard stream of the program under test is.
enum class Medium { file, pipe, socket, tcp };  ///< socket: a Unix stream socket

/// A readable name for `medium`, as test names show it.
const char* NameOf(Medium medium);
void PrintTo(Medium medium, std::ostream* os);

/// A kind of socket, named as tests show it.
struct MessageSocketKind {
  const char* name;
  int family;  ///< AF_UNIX for a socket pair, else on the loopback interface
  int type;
};
void PrintTo(const MessageSocketKind& kind, std::ostream* os);

/// A connected pair of sockets of `kind`.
PipeEnds MessagePair(const MessageSocketKind& kind);

/// Standard input for the program under test: a `medium` that holds `bytes` to begin with. A pipe
/// or socket is ended at once, unless `more` is to come through Write; bytes that do not fit in it
/// are written by a thread of their own while the program reads.
class Input {
 public:
  Input(Medium medium, std::string_view bytes, bool more = false);
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  /// The descriptor to give the program.
  int ProgramEnd() const { return programEnd_.Get(); }

  /// Writes more bytes to a pipe or socket; they must fit in it.
  void Write(std::string_view bytes);

  /// Ends a pipe or socket: nothing more is to come.
  void End();

  /// Waits until the program has read everything written so far; whether it did in time.
  bool AwaitTaken();

  /// What the program left unread; call once it has ended.
  std::string Rest();

 private:
  Medium medium_;
  Descriptor programEnd_;
  Descriptor testEnd_;
  std::thread feeder_;
};

/// Standard output for the program under test: a `medium` whose other end the test reads.
class Output {
 public:
  explicit Output(Medium medium);

  /// The descriptor to give the program; let go of it once the program has started.
  int ProgramEnd() const { return programEnd_.Get(); }
  void LetGo();

  /// How many bytes the program has written so far.
  std::size_t Written() const;

  /// Everything the program wrote; call once it has ended.
  std::string Read();

 private:
  Medium medium_;
  Descriptor programEnd_;
  Descriptor testEnd_;
};
