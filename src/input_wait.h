#pragma once

// The wait for Enter as both systems run it: a way of reading standard input (a path) is a pair
// of rules, a look and a consume; a rule reports what became of its step, and only the dispatch
// below changes the path, once, from a refused fast path to its fallback. Each system's file
// defines its paths, its state and its rules; this header is private to those files.

#include <algorithm>
#include <cstddef>
#include <span>

namespace platform {

/// What the last look showed, and how many of those bytes standard input has given up so far.
struct Look {
  std::span<const char> shown;
  std::size_t taken = 0;
};

/// Whether `error`, which a call of a fast path gave, says that the call is not to be had here:
/// a sandbox or an older system refuses it, or the descriptor is not of the kind the call is
/// for. Any other error is the input's own answer. Each system defines it over its own codes.
[[nodiscard]] bool IsRefusal(int error);

/// What became of a rule's step: done, refused (the wait goes on by the fallback), or failed with
/// the system's error code, as a byte reader's read would have failed.
class Step {
 public:
  [[nodiscard]] static constexpr Step Done() { return Step(0, false); }
  [[nodiscard]] static constexpr Step Refused() { return Step(0, true); }

  /// The step of a read, or of any call whose error can only be the input's answer.
  [[nodiscard]] static constexpr Step Of(int error) { return Step(error, false); }

  /// The step of a fast path's call, whose error may be a refusal.
  [[nodiscard]] static Step OfFastCall(int error) {
    return error != 0 && IsRefusal(error) ? Refused() : Of(error);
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
/// to a bound, so that a long wait costs next to no processor time and what comes is still seen
/// soon after it has come.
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

/// A path's two rules, side by side: its look, which shows in `wait.look` what standard input
/// holds next, and its consume, which takes the first `count` shown bytes off standard input and
/// not one more.
template <typename Wait>
struct Rules {
  Step (*look)(Wait& wait);
  Step (*consume)(Wait& wait, std::size_t count);
};

/// The path the wait takes, and the one it falls back on when the system refuses one of its calls
/// (a sandbox, an older kernel): never one that reads past a line end.
template <typename Path>
struct Route {
  Path first;
  Path fallback;
};

/// Shows what standard input holds next, by the path `wait.route` names; a refused look is made
/// again by the fallback path, which the wait then keeps. `Wait` holds `route` and `look`, and
/// the system gives `RulesOf(Path)`.
template <typename Wait>
[[nodiscard]] int LookAtInput(Wait& wait, std::span<const char>& shown) {
  wait.look = {};
  Step step = RulesOf(wait.route.first).look(wait);
  if (step.IsRefused()) {
    wait.route.first = wait.route.fallback;
    wait.look = {};
    step = RulesOf(wait.route.first).look(wait);
  }
  shown = wait.look.shown;
  return step.Error();
}

/// Takes the first `count` bytes of the last look off standard input; after a refused consume,
/// what is left of them is read, and the wait keeps the fallback path. The system gives
/// `TakeByReading(Wait&, std::size_t)`.
template <typename Wait>
[[nodiscard]] int ConsumeInput(Wait& wait, std::size_t count) {
  Step step = RulesOf(wait.route.first).consume(wait, count);
  if (step.IsRefused()) {
    wait.route.first = wait.route.fallback;
    step = TakeByReading(wait, count);
  }
  return step.Error();
}

}  // namespace platform
