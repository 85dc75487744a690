// A stand-in for the operating system that fails on cue, for failures the real system cannot be
// made to give at a chosen statement. Its script comes from the environment variable
// MATRIX_REPORT_SCRIPT, words separated by spaces:
//   seed=N           the clock reading
//   output=KIND      what standard output is: interactive (the default), batch or none
//   input=none       there is no standard input to read
//   fail-write=N:E   the N-th write-out fails with error code E and writes nothing
//   fail-read=E      looking at standard input fails with error code E
//   fail-consume=E   taking what a look showed off standard input fails with error code E
//   fail-start=E     setting the start-up policy fails with error code E
// Standard output and input are otherwise the real ones; input is read a byte at a time.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace platform {
namespace {

struct Script {
  std::uint64_t seed = 0;
  OutputKind output = OutputKind::interactive;
  bool hasInput = true;
  int failingWrite = 0;
  int writeError = 0;
  int readError = 0;
  int consumeError = 0;
  int startError = 0;
};

/// The number that `word` holds after `prefix`, up to `end` (or the word's end); nothing where it
/// holds none there.
template <typename Number>
std::optional<Number> NumberAfter(std::string_view word, std::string_view prefix, char end = '\0') {
  if (!word.starts_with(prefix)) {
    return std::nullopt;
  }
  word.remove_prefix(prefix.size());
  Number number{};
  const auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), number);
  const bool whole = end == '\0' ? stop == word.data() + word.size()
                                 : stop != word.data() + word.size() && *stop == end;
  return error == std::errc{} && whole ? std::optional(number) : std::nullopt;
}

Script Parse(const char* text) {
  Script script;
  std::string_view words = text != nullptr ? text : "";
  while (!words.empty()) {
    const std::size_t space = words.find(' ');
    const std::string word(words.substr(0, space));
    words.remove_prefix(space == std::string_view::npos ? words.size() : space + 1);
    const auto writeFailure = NumberAfter<int>(word, "fail-write=", ':');
    if (const auto seed = NumberAfter<std::uint64_t>(word, "seed=")) {
      script.seed = *seed;
    } else if (writeFailure) {
      script.failingWrite = *writeFailure;
      script.writeError =
          NumberAfter<int>(std::string_view(word).substr(word.find(':') + 1), "").value_or(0);
    } else if (const auto readError = NumberAfter<int>(word, "fail-read=")) {
      script.readError = *readError;
    } else if (const auto consumeError = NumberAfter<int>(word, "fail-consume=")) {
      script.consumeError = *consumeError;
    } else if (const auto startError = NumberAfter<int>(word, "fail-start=")) {
      script.startError = *startError;
    } else if (word == "output=batch") {
      script.output = OutputKind::batch;
    } else if (word == "output=none") {
      script.output = OutputKind::unusable;
    } else if (word == "input=none") {
      script.hasInput = false;
    } else if (word != "output=interactive") {
      std::abort();
    }
  }
  return script;
}

const Script& TheScript() {
  static const Script script = Parse(std::getenv("MATRIX_REPORT_SCRIPT"));
  return script;
}

int writesSoFar = 0;

}  // namespace

int Start() {
  return TheScript().startError;
}

OutputKind OpenOutput() {
  return TheScript().output;
}

bool OpenInput() {
  return TheScript().hasInput;
}

int WriteOutput(std::span<const char> bytes) {
  if (++writesSoFar == TheScript().failingWrite) {
    return TheScript().writeError;
  }
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

int LookAtInput(std::span<const char>& shown) {
  static char byte = 0;
  if (TheScript().readError != 0) {
    return TheScript().readError;
  }
  const ssize_t read = ::read(STDIN_FILENO, &byte, 1);
  shown = {&byte, read > 0 ? static_cast<std::size_t>(read) : 0};
  return read < 0 ? errno : 0;
}

int ConsumeInput(std::size_t /*count*/) {
  return TheScript().consumeError;
}

void PutBackInput() {}

std::uint64_t ClockReading() {
  return TheScript().seed;
}

void Exit(int exitCode) {
  std::exit(exitCode);
}

}  // namespace platform
