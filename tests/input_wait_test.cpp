// The wait's machine, on a scripted system: a refused step moves the wait to its fallback for
// good, a failed one is reported as it is, and a refused consume loses nothing that was shown;
// and each system's classification of errors, over the cases its own test file lists.
#include "input_wait.h"

#include <gtest/gtest.h>

#include "refusal_cases.h"

#include <string>
#include <vector>

namespace platform {
namespace {

enum class Path { fast, fallback };

/// A wait whose rules answer as the test scripts them, and that records what it was asked.
struct ScriptedWait {
  Route<Path> route{Path::fast, Path::fallback};
  Look look;
  Step fastLook = Step::Done();
  Step fastConsume = Step::Done();
  std::string input = "typed\nrest";
  std::vector<std::string> calls;
};

Step Show(ScriptedWait& wait, const char* call, Step step) {
  wait.calls.emplace_back(call);
  if (step.IsDone()) {
    wait.look = {std::span<const char>(wait.input), 0};
  }
  return step;
}

Step LookFast(ScriptedWait& wait) {
  return Show(wait, "fast look", wait.fastLook);
}

Step ConsumeFast(ScriptedWait& wait, std::size_t count) {
  wait.calls.emplace_back("fast consume");
  if (wait.fastConsume.IsDone()) {
    wait.look.taken = count;
  }
  return wait.fastConsume;
}

Step LookByFallback(ScriptedWait& wait) {
  return Show(wait, "fallback look", Step::Done());
}

Step KeepWhole(ScriptedWait& wait, std::size_t /*count*/) {
  wait.calls.emplace_back("fallback consume");
  return Step::Done();
}

Rules<ScriptedWait> RulesOf(Path path) {
  return path == Path::fast ? Rules<ScriptedWait>{LookFast, ConsumeFast}
                            : Rules<ScriptedWait>{LookByFallback, KeepWhole};
}

Step TakeByReading(ScriptedWait& wait, std::size_t count) {
  wait.calls.push_back("read " + std::to_string(count - wait.look.taken));
  wait.look.taken = count;
  return Step::Done();
}

using Calls = std::vector<std::string>;

TEST(WaitMachine, TakesTheFastPathWhileItWorks) {
  ScriptedWait wait;
  std::span<const char> shown;
  EXPECT_EQ(LookAtInput(wait, shown), 0);
  EXPECT_EQ(std::string(shown.begin(), shown.end()), "typed\nrest");
  EXPECT_EQ(ConsumeInput(wait, 6), 0);
  EXPECT_EQ(wait.calls, (Calls{"fast look", "fast consume"}));
  EXPECT_EQ(wait.route.first, Path::fast);
}

TEST(WaitMachine, LooksAgainByTheFallbackAfterARefusedLookAndKeepsIt) {
  ScriptedWait wait;
  wait.fastLook = Step::Refused();
  std::span<const char> shown;
  EXPECT_EQ(LookAtInput(wait, shown), 0);
  EXPECT_EQ(shown.size(), wait.input.size());
  EXPECT_EQ(ConsumeInput(wait, 6), 0);
  EXPECT_EQ(LookAtInput(wait, shown), 0);
  EXPECT_EQ(wait.calls, (Calls{"fast look", "fallback look", "fallback consume", "fallback look"}));
}

TEST(WaitMachine, ReadsWhatARefusedConsumeLeftAndKeepsTheFallback) {
  ScriptedWait wait;
  wait.fastConsume = Step::Refused();
  std::span<const char> shown;
  ASSERT_EQ(LookAtInput(wait, shown), 0);
  EXPECT_EQ(ConsumeInput(wait, 6), 0);
  EXPECT_EQ(wait.look.taken, 6U);
  EXPECT_EQ(LookAtInput(wait, shown), 0);
  EXPECT_EQ(wait.calls, (Calls{"fast look", "fast consume", "read 6", "fallback look"}));
}

TEST(WaitMachine, ReportsAFailureAsItIsAndFallsBackOnNothing) {
  ScriptedWait wait;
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

TEST_P(RefusalClassification, TellsARefusalFromTheInputsAnswer) {
  EXPECT_EQ(platform::IsRefusal(GetParam().error), GetParam().refusal);
}
