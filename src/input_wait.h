#pragma once

// The wait for Enter as every system runs it. A way of reading standard input (a path) is a pair
// of rules, a look and a consume. A rule reports what became of its step; only the dispatch below
// changes the path, from a refused fast path to its fallback. The rules that make no system call
// of their own are here, once. Each system gives its one wait state, as the concept WaitSystem
// states it. This header is private to the systems' files, and names nothing that they define.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <span>

#include "platform.h"

namespace platform {

/// What the last look showed, and how many of those bytes standard input has given up so far.
struct Look {
  std::span<const char> shown;
  std::size_t taken = 0;
};

/// How a system reads the errors of its fast calls: which may mean that it refuses the call (a
/// sandbox, an older system), and which say that standard input is not of the call's kind.
template <typename System>
concept CallErrors = requires(int error) {
  { System::MayBeRefusal(error) } -> std::same_as<bool>;
  { System::IsOtherKind(error) } -> std::same_as<bool>;
};

/// What became of a rule's step: done, refused (the wait goes on by the fallback), or failed with
/// the error code that a byte reader's read would have failed with.
class Step {
 public:
  [[nodiscard]] static constexpr Step Done() { return Step(0, false); }
  [[nodiscard]] static constexpr Step Refused() { return Step(0, true); }

  /// The step of a read, or of any call whose error can only be the input's answer.
  [[nodiscard]] static constexpr Step Of(int error) { return Step(error, false); }

  /// The step of a fast call that gave `error`. A code that may mean a refusal is one where
  /// `errorsStay`, since the fallback would meet a real error of the input's again. Elsewhere (a
  /// network socket's pending error is given once) it is one only where `proof` shows it. A call
  /// that does not fit standard input's kind is refused too; any other error is the input's.
  template <CallErrors System, std::predicate Proof>
  [[nodiscard]] static Step OfFastCall(int error, bool errorsStay, Proof proof) {
    if (error != 0 &&
        (System::IsOtherKind(error) || (System::MayBeRefusal(error) && (errorsStay || proof())))) {
      return Refused();
    }
    return Of(error);
  }

  /// The step of a fast call whose refusal-like code can only be a refusal.
  template <CallErrors System>
  [[nodiscard]] static Step OfFastCall(int error) {
    return OfFastCall<System>(error, true, [] { return true; });
  }

  [[nodiscard]] constexpr bool IsDone() const { return !wasRefused_ && errorCode_ == 0; }
  [[nodiscard]] constexpr bool IsRefused() const { return wasRefused_; }
  /// The error code of a failed step; 0 for any other.
  [[nodiscard]] constexpr int Error() const { return errorCode_; }

 private:
  constexpr Step(int error, bool refused) : errorCode_(error), wasRefused_(refused) {}
  int errorCode_;
  bool wasRefused_;
};

/// The pauses between tries of a call that cannot wait by itself: brief at first, then longer up
/// to a bound. A long wait costs next to no processor time, and what comes is seen soon.
class Pauses {
 public:
  /// The next pause's length in milliseconds, counted as taken.
  [[nodiscard]] unsigned Next() {
    const unsigned pause = nextPause_;
    nextPause_ = std::min(nextPause_ * 2, kLongest);
    return pause;
  }

 private:
  static constexpr unsigned kLongest = 16;
  unsigned nextPause_ = 1;
};

/// A path's two rules: its look shows in `wait.look` what standard input holds next; its consume
/// takes the first `count` shown bytes, and not one more.
template <typename Wait>
struct Rules {
  Step (*look)(Wait& wait);
  Step (*consume)(Wait& wait, std::size_t count);
};

/// The path the wait takes, and the one it falls back on when the system refuses a call; neither
/// reads past a line end.
template <typename Path>
struct Route {
  Path first;
  Path fallback;
};

/// What every system's wait holds beside its route: its last look, and the room it looks into.
struct WaitCore {
  Look look;
  /// Whether standard input gives an error again to the reads that follow: all but a network
  /// socket, whose pending error is given once.
  bool errorsStay = true;
  /// What the wait has seen of standard input; untouched unless input comes.
  std::array<char, kLookSize> lookBuffer;
};

/// A wait that reads standard input: built on WaitCore, with a read that returns 0 or the error
/// code, `count` the bytes read (0 at the end).
template <typename Wait>
concept InputReader = std::derived_from<Wait, WaitCore> &&
    requires(Wait& wait, std::span<char> into, std::size_t& count) {
  { wait.ReadOnce(into, count) } -> std::same_as<int>;
};

/// What a system gives the machine: its one wait state, with its route over its ways of reading
/// (`Path`, `file` and `bytes` among them), its reading of its errors, a move of a file's
/// position back, and the rules of every path.
template <typename Wait>
concept WaitSystem = InputReader<Wait> && CallErrors<Wait> &&
    requires(Wait& wait, typename Wait::Path path, std::size_t count) {
  { wait.route } -> std::same_as<Route<typename Wait::Path>&>;
  { wait.MoveBack(count) } -> std::same_as<int>;
  { Wait::RulesOf(path) } -> std::same_as<Rules<Wait>>;
};

/// Takes bytes from standard input into `buffer` as a look that reads what it shows.
template <InputReader Wait>
[[nodiscard]] Step TakeInto(Wait& wait, std::span<char> buffer) {
  std::size_t count = 0;
  const int error = wait.ReadOnce(buffer, count);
  const std::span<char> read = buffer.first(std::min(count, buffer.size()));
  wait.look = {read, read.size()};
  return Step::Of(error);
}

/// Takes the shown bytes up to `count` by reading them: the exact way any stream allows.
template <InputReader Wait>
[[nodiscard]] Step TakeByReading(Wait& wait, std::size_t count) {
  Look& shown = wait.look;
  while (shown.taken < count) {
    const std::size_t size = std::min(count - shown.taken, wait.lookBuffer.size());
    std::size_t read = 0;
    if (const int error = wait.ReadOnce(std::span(wait.lookBuffer).first(size), read)) {
      return Step::Of(error);
    }
    if (read == 0) {
      break;  // the end of input came before the rest of what was shown
    }
    shown.taken += std::min(read, size);
  }
  return Step::Done();
}

// The rules of the paths that every system has.

/// A file: a block read at once, and moved back over what followed the line end.
template <WaitSystem Wait>
[[nodiscard]] Step LookIntoFile(Wait& wait) {
  return TakeInto(wait, std::span(wait.lookBuffer));
}

template <WaitSystem Wait>
[[nodiscard]] Step GiveBackToFile(Wait& wait, std::size_t count) {
  Look& shown = wait.look;
  if (shown.taken > count) {
    if (const int error = wait.MoveBack(shown.taken - count)) {
      return Step::Of(error);
    }
    shown.taken = count;
  }
  return Step::Done();
}

/// Anything else: a byte at a time.
template <WaitSystem Wait>
[[nodiscard]] Step LookAtByte(Wait& wait) {
  return TakeInto(wait, std::span(wait.lookBuffer).first(1));
}

/// The consume of a look that reads what it shows, a byte or a whole message: nothing is left.
template <WaitSystem Wait>
[[nodiscard]] Step AlreadyTaken(Wait& /*wait*/, std::size_t /*count*/) {
  return Step::Done();
}

/// Shows what standard input holds next, by the route's path. A refused look is made again by the
/// fallback, which a refusing rule may name first; the wait keeps it.
template <WaitSystem Wait>
[[nodiscard]] int RunLook(Wait& wait, std::span<const char>& shown) {
  wait.look = {};
  Step step = Wait::RulesOf(wait.route.first).look(wait);
  while (step.IsRefused() && wait.route.first != wait.route.fallback) {
    wait.route.first = wait.route.fallback;
    wait.look = {};
    step = Wait::RulesOf(wait.route.first).look(wait);
  }
  shown = wait.look.shown;
  return step.Error();
}

/// Takes the first `count` bytes of the last look. After a refused consume the rest of them is
/// read, and the wait keeps the fallback.
template <WaitSystem Wait>
[[nodiscard]] int RunConsume(Wait& wait, std::size_t count) {
  Step step = Wait::RulesOf(wait.route.first).consume(wait, count);
  if (step.IsRefused()) {
    wait.route.first = wait.route.fallback;
    step = TakeByReading(wait, count);
  }
  return step.Error();
}

}  // namespace platform
