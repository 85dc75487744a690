// The wait's machine, on a scripted system: a refused step moves the wait to its fallback for
// good, a failed one is reported as it is, a refused consume loses nothing that was shown, and the
// shared rules read exactly what they are asked for.
#include "input_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

// file and bytes select the shared rules from the header, while fast and second select the
// scripted ones below.
enum class Path { file, bytes, fast, second };

/// A wait whose fast rules answer as the test scripts them, whose standard input is a string read
/// in pieces of at most `piece` bytes, and that records what it was asked. A machine that asks
/// more than any case needs loops without end: the case fails then, and does not hang.
struct ScriptedWait : WaitCore {
  using Path = platform::Path;

  // No error number counts as a refusal here; the scripted rules refuse by returning
  // Step::Refused() themselves.
  static bool MayBeRefusal(int /*error*/) { return false; }
  static bool IsOtherKind(int /*error*/) { return false; }

  Route<Path> route{Path::bytes, Path::bytes};
  // Ten bytes with the line end as the sixth, hence the consumes of 6 and the 4 bytes left over in
  // the cases below.
  std::string input = "typed\nrest";
  // Offset of the next byte still on the input. Reads and fast consumes advance it, MoveBack
  // lowers it, and a fast look leaves it alone.
  std::size_t position = 0;
  std::size_t piece = 64;
  Step fastLook = Step::Done();
  Step fastConsume = Step::Done();
  std::vector<std::string> calls;

  // The check comes before the push, so 1000 calls are kept and the next one throws, naming
  // itself.
  void Record(std::string call) {
    constexpr std::size_t kMostCalls = 1000;
    if (calls.size() == kMostCalls) {
      throw std::runtime_error("the machine asked " + std::to_string(kMostCalls) +
                               " times, and goes on asking: " + call);
    }
    calls.push_back(std::move(call));
  }

  // Hands out the smallest of the room in `into`, `piece` and what is left. At the end of input
  // that is a count of 0 with no error. `position` must not pass the input's size, or the unsigned
  // subtraction would wrap.
  int ReadOnce(std::span<char> into, std::size_t& count) {
    count = std::min({into.size(), piece, input.size() - position});
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(position), count, into.begin());
    position += count;
    Record("read " + std::to_string(count));
    return 0;
  }

  int MoveBack(std::size_t count) {
    position -= count;
    Record("back " + std::to_string(count));
    return 0;
  }

  // Defined further down, because it names rules that need this struct complete.
  static Rules<ScriptedWait> RulesOf(Path path);
};

static_assert(WaitSystem<ScriptedWait>);

// Shows all the remaining input without moving `position`, so `taken` is 0. The span points into
// `wait.input`, which must not change while it is in use. Unless the step is done, the previous
// look stays.
Step LookFast(ScriptedWait& wait) {
  wait.Record("fast look");
  if (wait.fastLook.IsDone()) {
    wait.look = {std::span<const char>(wait.input).subspan(wait.position), 0};
  }
  return wait.fastLook;
}

// Advances only by what is not yet taken: a count of 6 with 0 taken moves `position` by 6. A
// refusal or failure changes neither field, so a fallback can start from the same place.
Step ConsumeFast(ScriptedWait& wait, std::size_t count) {
  wait.Record("fast consume");
  if (wait.fastConsume.IsDone()) {
    wait.position += count - wait.look.taken;
    wait.look.taken = count;
  }
  return wait.fastConsume;
}

/// A second fast path, that the first one names as its own fallback when it refuses.
Step LookBySecond(ScriptedWait& wait) {
  // The new fallback has to be in the route before the refusal is returned, since the machine
  // turns to it next.
  wait.Record("second look");
  wait.route.fallback = Path::bytes;
  return Step::Refused();
}

// Pairs each look with the consume that suits it: a byte look has already read its byte off the
// input, so its consume has nothing left to read.
Rules<ScriptedWait> ScriptedWait::RulesOf(Path path) {
  switch (path) {
    case Path::file:
      return {LookIntoFile<ScriptedWait>, GiveBackToFile<ScriptedWait>};
    case Path::bytes:
      return {LookAtByte<ScriptedWait>, AlreadyTaken<ScriptedWait>};
    case Path::fast:
      return {LookFast, ConsumeFast};
    case Path::second:
      // This look always refuses, so its consume merely fills the place.
      return {LookBySecond, AlreadyTaken<ScriptedWait>};
  }
  return {LookAtByte<ScriptedWait>, AlreadyTaken<ScriptedWait>};
}

using Calls = std::vector<std::string>;

std::string Shown(std::span<const char> shown) {
  return {shown.begin(), shown.end()};
}

TEST(WaitMachine, TakesTheFastPathWhileItWorks) {
  ScriptedWait wait;
  wait.route = {Path::fast, Path::bytes};
  std::span<const char> shown;
  EXPECT_EQ(RunLook(wait, shown), 0);
  EXPECT_EQ(Shown(shown), "typed\nrest");
  EXPECT_EQ(RunConsume(wait, 6), 0);
  EXPECT_EQ(wait.calls, (Calls{"fast look", "fast consume"}));
  EXPECT_EQ(wait.route.first, Path::fast);
}

TEST(WaitMachine, LooksAgainByTheFallbackAfterARefusedLookAndKeepsIt) {
  ScriptedWait wait;
  wait.route = {Path::fast, Path::bytes};
  wait.fastLook = Step::Refused();
  std::span<const char> shown;
  EXPECT_EQ(RunLook(wait, shown), 0);
  EXPECT_EQ(Shown(shown), "t");
  // Leaves no entry in the calls, and the next look goes straight to a read without trying the
  // fast rule again.
  EXPECT_EQ(RunConsume(wait, 1), 0);
  EXPECT_EQ(RunLook(wait, shown), 0);
  EXPECT_EQ(Shown(shown), "y");
  EXPECT_EQ(wait.calls, (Calls{"fast look", "read 1", "read 1"}));
}

TEST(WaitMachine, TakesTheFallbackThatARefusingRuleNamesInTurn) {
  ScriptedWait wait;
  wait.route = {Path::fast, Path::second};
  wait.fastLook = Step::Refused();
  std::span<const char> shown;
  EXPECT_EQ(RunLook(wait, shown), 0);
  EXPECT_EQ(Shown(shown), "t");
  EXPECT_EQ(wait.route.first, Path::bytes);
  EXPECT_EQ(wait.calls, (Calls{"fast look", "second look", "read 1"}));
}

TEST(WaitMachine, ReadsWhatARefusedConsumeLeftAndKeepsTheFallback) {
  ScriptedWait wait;
  wait.route = {Path::fast, Path::bytes};
  // Smaller than the 6 bytes consumed, so the fallback has to read twice: 4, then 2.
  wait.piece = 4;
  wait.fastConsume = Step::Refused();
  std::span<const char> shown;
  ASSERT_EQ(RunLook(wait, shown), 0);
  EXPECT_EQ(RunConsume(wait, 6), 0);
  EXPECT_EQ(wait.look.taken, 6U);
  EXPECT_EQ(wait.position, 6U);
  EXPECT_EQ(RunLook(wait, shown), 0);
  EXPECT_EQ(Shown(shown), "r");
  EXPECT_EQ(wait.calls, (Calls{"fast look", "fast consume", "read 4", "read 2", "read 1"}));
}

TEST(WaitMachine, ReportsAFailureAsItIsAndFallsBackOnNothing) {
  ScriptedWait wait;
  wait.route = {Path::fast, Path::bytes};
  wait.fastLook = Step::Of(104);
  std::span<const char> shown;
  EXPECT_EQ(RunLook(wait, shown), 104);
  EXPECT_TRUE(shown.empty());
  wait.fastLook = Step::Done();
  wait.fastConsume = Step::Of(111);
  ASSERT_EQ(RunLook(wait, shown), 0);
  // The route survived the failed look, so the fast rules were tried again, and no read follows
  // either failure.
  EXPECT_EQ(RunConsume(wait, 6), 111);
  EXPECT_EQ(wait.route.first, Path::fast);
  EXPECT_EQ(wait.calls, (Calls{"fast look", "fast look", "fast consume"}));
}

TEST(WaitMachine, GivesBackWhatAFileLookReadPastTheLine) {
  ScriptedWait wait;
  wait.route = {Path::file, Path::bytes};
  std::span<const char> shown;
  ASSERT_EQ(RunLook(wait, shown), 0);
  EXPECT_EQ(Shown(shown), "typed\nrest");
  EXPECT_EQ(RunConsume(wait, 6), 0);
  // The look read all 10 bytes and the consume wanted 6, so 4 go back.
  EXPECT_EQ(wait.position, 6U);
  EXPECT_EQ(wait.calls, (Calls{"read 10", "back 4"}));
}

TEST(WaitMachine, ReadsNoMoreThanALookAskedForAndStopsAtTheEnd) {
  ScriptedWait wait;
  wait.route = {Path::fast, Path::bytes};
  wait.input = std::string(kLookSize + 10, 'x');
  wait.fastConsume = Step::Refused();
  // The default piece of 64 would cap the first read; this lets it fill a whole look.
  wait.piece = kLookSize;
  std::span<const char> shown;
  ASSERT_EQ(RunLook(wait, shown), 0);
  // Asks for 10 bytes more than the input holds: the second read gets the last 10, and the read of
  // 0 ends the loop.
  EXPECT_EQ(RunConsume(wait, kLookSize + 20), 0) << "the end of input is no failure";
  EXPECT_EQ(wait.position, kLookSize + 10);
  EXPECT_EQ(wait.calls, (Calls{"fast look", "fast consume", "read " + std::to_string(kLookSize),
                               "read 10", "read 0"}));
}

TEST(WaitPauses, GrowFromOneToSixteenMilliseconds) {
  Pauses pauses;
  // Five pauses reach 16, and two more show that it stays there.
  std::vector<unsigned> lengths(7);
  for (unsigned& length : lengths) {
    length = pauses.Next();
  }
  EXPECT_EQ(lengths, (std::vector<unsigned>{1, 2, 4, 8, 16, 16, 16}));
}

}  // namespace
}  // namespace platform
