// The wait's machine, on a scripted system: a refused step moves the wait to its fallback for
// good, a failed one is reported as it is, a refused consume loses nothing that was shown, and the
// shared rules read exactly what they are asked for; and each system's reading of a fast call's
// errors, over the cases its own test file lists, with the proof answering either way.
#include "input_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "refusal_cases.h"

namespace platform {
namespace {

enum class Path { file, bytes, fast, second };

/// A wait whose fast rules answer as the test scripts them, whose standard input is a string read
/// in pieces of at most `piece` bytes, and that records what it was asked.
struct ScriptedWait : WaitCore<Path> {
  using Path = platform::Path;

  std::string input = "typed\nrest";
  std::size_t position = 0;
  std::size_t piece = 64;
  Step fastLook = Step::Done();
  Step fastConsume = Step::Done();
  std::vector<std::string> calls;

  int ReadOnce(std::span<char> into, std::size_t& count) {
    count = std::min({into.size(), piece, input.size() - position});
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(position), count, into.begin());
    position += count;
    calls.push_back("read " + std::to_string(count));
    return 0;
  }

  int MoveBack(std::size_t count) {
    position -= count;
    calls.push_back("back " + std::to_string(count));
    return 0;
  }

  static Rules<ScriptedWait> RulesOfOwn(Path path);
};

static_assert(WaitSystem<ScriptedWait>);

Step LookFast(ScriptedWait& wait) {
  wait.calls.emplace_back("fast look");
  if (wait.fastLook.IsDone()) {
    wait.look = {std::span<const char>(wait.input).subspan(wait.position), 0};
  }
  return wait.fastLook;
}

Step ConsumeFast(ScriptedWait& wait, std::size_t count) {
  wait.calls.emplace_back("fast consume");
  if (wait.fastConsume.IsDone()) {
    wait.position += count - wait.look.taken;
    wait.look.taken = count;
  }
  return wait.fastConsume;
}

/// A second fast path, that the first one names as its own fallback when it refuses.
Step LookBySecond(ScriptedWait& wait) {
  wait.calls.emplace_back("second look");
  wait.route.fallback = Path::bytes;
  return Step::Refused();
}

Rules<ScriptedWait> ScriptedWait::RulesOfOwn(Path path) {
  return path == Path::second ? Rules<ScriptedWait>{LookBySecond, KeepWhole<ScriptedWait>}
                              : Rules<ScriptedWait>{LookFast, ConsumeFast};
}

using Calls = std::vector<std::string>;

std::string Shown(std::span<const char> shown) {
  return {shown.begin(), shown.end()};
}

TEST(WaitMachine, TakesTheFastPathWhileItWorks) {
  ScriptedWait wait;
  wait.route = {Path::fast, Path::bytes};
  std::span<const char> shown;
  EXPECT_EQ(LookAtInput(wait, shown), 0);
  EXPECT_EQ(Shown(shown), "typed\nrest");
  EXPECT_EQ(ConsumeInput(wait, 6), 0);
  EXPECT_EQ(wait.calls, (Calls{"fast look", "fast consume"}));
  EXPECT_EQ(wait.route.first, Path::fast);
}

TEST(WaitMachine, LooksAgainByTheFallbackAfterARefusedLookAndKeepsIt) {
  ScriptedWait wait;
  wait.route = {Path::fast, Path::bytes};
  wait.fastLook = Step::Refused();
  std::span<const char> shown;
  EXPECT_EQ(LookAtInput(wait, shown), 0);
  EXPECT_EQ(Shown(shown), "t");
  EXPECT_EQ(ConsumeInput(wait, 1), 0);
  EXPECT_EQ(LookAtInput(wait, shown), 0);
  EXPECT_EQ(Shown(shown), "y");
  EXPECT_EQ(wait.calls, (Calls{"fast look", "read 1", "read 1"}));
}

TEST(WaitMachine, TakesTheFallbackThatARefusingRuleNamesInTurn) {
  ScriptedWait wait;
  wait.route = {Path::fast, Path::second};
  wait.fastLook = Step::Refused();
  std::span<const char> shown;
  EXPECT_EQ(LookAtInput(wait, shown), 0);
  EXPECT_EQ(Shown(shown), "t");
  EXPECT_EQ(wait.route.first, Path::bytes);
  EXPECT_EQ(wait.calls, (Calls{"fast look", "second look", "read 1"}));
}

TEST(WaitMachine, ReadsWhatARefusedConsumeLeftAndKeepsTheFallback) {
  ScriptedWait wait;
  wait.route = {Path::fast, Path::bytes};
  wait.piece = 4;
  wait.fastConsume = Step::Refused();
  std::span<const char> shown;
  ASSERT_EQ(LookAtInput(wait, shown), 0);
  EXPECT_EQ(ConsumeInput(wait, 6), 0);
  EXPECT_EQ(wait.look.taken, 6U);
  EXPECT_EQ(wait.position, 6U);
  EXPECT_EQ(LookAtInput(wait, shown), 0);
  EXPECT_EQ(Shown(shown), "r");
  EXPECT_EQ(wait.calls, (Calls{"fast look", "fast consume", "read 4", "read 2", "read 1"}));
}

TEST(WaitMachine, ReportsAFailureAsItIsAndFallsBackOnNothing) {
  ScriptedWait wait;
  wait.route = {Path::fast, Path::bytes};
  wait.fastLook = Step::Of(104);
  std::span<const char> shown;
  EXPECT_EQ(LookAtInput(wait, shown), 104);
  EXPECT_TRUE(shown.empty());
  wait.fastLook = Step::Done();
  wait.fastConsume = Step::Of(111);
  ASSERT_EQ(LookAtInput(wait, shown), 0);
  EXPECT_EQ(ConsumeInput(wait, 6), 111);
  EXPECT_EQ(wait.route.first, Path::fast);
  EXPECT_EQ(wait.calls, (Calls{"fast look", "fast look", "fast consume"}));
}

TEST(WaitMachine, GivesBackWhatAFileLookReadPastTheLine) {
  ScriptedWait wait;
  wait.route = {Path::file, Path::bytes};
  std::span<const char> shown;
  ASSERT_EQ(LookAtInput(wait, shown), 0);
  EXPECT_EQ(Shown(shown), "typed\nrest");
  EXPECT_EQ(ConsumeInput(wait, 6), 0);
  EXPECT_EQ(wait.position, 6U);
  EXPECT_EQ(wait.calls, (Calls{"read 10", "back 4"}));
}

TEST(WaitMachine, ReadsNoMoreThanALookAskedForAndStopsAtTheEnd) {
  ScriptedWait wait;
  wait.route = {Path::fast, Path::bytes};
  wait.input = std::string(kLookSize + 10, 'x');
  wait.fastConsume = Step::Refused();
  wait.piece = kLookSize;
  std::span<const char> shown;
  ASSERT_EQ(LookAtInput(wait, shown), 0);
  EXPECT_EQ(ConsumeInput(wait, kLookSize + 20), 0) << "the end of input is no failure";
  EXPECT_EQ(wait.position, kLookSize + 10);
  EXPECT_EQ(wait.calls, (Calls{"fast look", "fast consume", "read " + std::to_string(kLookSize),
                               "read 10", "read 0"}));
}

TEST(WaitPauses, GrowFromOneToSixteenMilliseconds) {
  Pauses pauses;
  std::vector<unsigned> lengths(7);
  for (unsigned& length : lengths) {
    length = pauses.Next();
  }
  EXPECT_EQ(lengths, (std::vector<unsigned>{1, 2, 4, 8, 16, 16, 16}));
}

}  // namespace
}  // namespace platform

// Each code, once the system refuses the same call on its own descriptor too, and once it does
// not: only a code that may be a refusal asks for the proof, and only the proof makes it one.
TEST_P(ProvenRefusal, TakesACodeForARefusalOnlyOnProof) {
  const ErrorCase& c = GetParam();
  for (const bool refusedOnOwn : {true, false}) {
    int proofs = 0;
    const platform::Step step = platform::Step::OfFastCall(c.error, [&] {
      ++proofs;
      return refusedOnOwn;
    });
    const bool refused =
        c.kind == ErrorKind::otherKind || (c.kind == ErrorKind::mayBeRefusal && refusedOnOwn);
    EXPECT_EQ(step.IsRefused(), refused) << (refusedOnOwn ? "refused on its own" : "allowed");
    EXPECT_EQ(step.Error(), refused ? 0 : c.error);
    EXPECT_EQ(proofs, c.kind == ErrorKind::mayBeRefusal ? 1 : 0);
  }
}

TEST(ProvenRefusal, AsksNoProofOfASuccess) {
  EXPECT_TRUE(platform::Step::OfFastCall(0, [] {
                ADD_FAILURE() << "a success needs no proof";
                return true;
              }).IsDone());
}
