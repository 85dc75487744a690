// The ways of reading standard input of macOS and the BSDs, and the wait's one state: those of
// every POSIX system (platform_posix.cpp), for want of fast paths of their own yet.
//
//   path          standard input                  look               consume       fallback
//   file          a file or block device          read a block       move back     bytes
//   streamSocket  a stream socket                 recv(MSG_PEEK)     read exactly  bytes
//   messages      a datagram or packet socket     read a look        -             -
//   awaited       a raw terminal with VMIN 0      poll, read 1       -             -
//   bytes         anything else                   read 1             -             -
#include "platform_posix.h"

namespace platform {
namespace {

/// How the wait reads standard input (the table at the top of this file).
enum class BsdPath { file, bytes, awaited, streamSocket, messages };

/// The wait's one state: what every POSIX system's holds.
struct BsdWait : PosixWait {
  using Path = BsdPath;

  [[nodiscard]] static Rules<BsdWait> RulesOf(BsdPath path);

  Route<BsdPath> route{BsdPath::bytes, BsdPath::bytes};
};
BsdWait waitState;

Rules<BsdWait> BsdWait::RulesOf(BsdPath path) {
  switch (path) {
    case BsdPath::file:
      return {LookIntoFile<BsdWait>, GiveBackToFile<BsdWait>};
    case BsdPath::bytes:
      return {LookAtByte<BsdWait>, AlreadyTaken<BsdWait>};
    case BsdPath::awaited:
      return {PosixLook<BsdWait, AwaitByte>, AlreadyTaken<BsdWait>};
    case BsdPath::streamSocket:
      return {PosixLook<BsdWait, PeekIntoStream>, TakeByReading<BsdWait>};
    case BsdPath::messages:
      return {PosixLook<BsdWait, LookAtMessage>, AlreadyTaken<BsdWait>};
  }
  return {LookAtByte<BsdWait>, AlreadyTaken<BsdWait>};  // no path is without its rules above
}

/// The route for standard input, which every POSIX system tells as `kind`.
Route<BsdPath> RouteFor(InputKind kind) {
  switch (kind) {
    case InputKind::file:
      return {BsdPath::file, BsdPath::bytes};
    case InputKind::streamSocket:
      return {BsdPath::streamSocket, BsdPath::bytes};
    case InputKind::messageSocket:
      return {BsdPath::messages, BsdPath::messages};
    case InputKind::rawTerminal:
      return {BsdPath::awaited, BsdPath::bytes};
    case InputKind::untypedSocket:
    case InputKind::other:
      break;
  }
  return {BsdPath::bytes, BsdPath::bytes};
}

}  // namespace

bool OpenInput() {
  const std::optional<InputStatus> input = ReadableInput();
  if (!input) {
    return false;
  }
  if (const std::optional<struct stat>& status = input->status) {
    waitState.route = RouteFor(Prepare(waitState, *status));
  }
  return true;
}

int LookAtInput(std::span<const char>& shown) {
  return RunLook(waitState, shown);
}

int ConsumeInput(std::size_t count) {
  return RunConsume(waitState, count);
}

void PutBackInput() {}

}  // namespace platform
