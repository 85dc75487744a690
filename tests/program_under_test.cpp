#include "program_under_test.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

namespace {

/// The value of the environment variable `name`, or `fallback`.
std::string FromEnvironment(const char* name, const char* fallback) {
  const char* const value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

const std::string kProgram =
    FromEnvironment("MATRIX_REPORT_PROGRAM_UNDER_TEST", MATRIX_REPORT_PROGRAM);
/// The words of the emulator's command, which the program follows on the command line.
const std::vector<std::string> kEmulator = [] {
  std::vector<std::string> words;
  std::istringstream command(FromEnvironment("MATRIX_REPORT_EMULATOR", ""));
  for (std::string word; command >> word;) {
    words.push_back(word);
  }
  return words;
}();
/// The program's system's numbers of the errors that it numbers apart from this one.
const std::map<int, int> kErrorNumbers = [] {
  std::map<int, int> numbers;
  std::istringstream pairs(FromEnvironment("MATRIX_REPORT_ERROR_NUMBERS", ""));
  int ours = 0;
  int its = 0;
  char colon = 0;
  while (pairs >> ours >> colon >> its && colon == ':') {
    numbers.emplace(ours, its);
  }
  return numbers;
}();
#ifdef MATRIX_REPORT_SANDBOX
const std::string kSandbox = MATRIX_REPORT_SANDBOX;
#else
const std::string kSandbox;
#endif
/// The launcher's exit code where the system cannot make the sandbox asked for.
constexpr int kCannotSandbox = 77;

/// How a run ended, for a failure message.
std::string Ending(const std::optional<int>& exitCode, const std::string& errors) {
  std::string text =
      exitCode ? "exit code " + std::to_string(*exitCode) : "no end within the limit";
  return text + "; standard error: \"" + errors + "\"";
}

/// Skips every test where the copy of the program under test could not be made, for the reason
/// that the environment gives: the test that makes it was skipped for it too.
class SkippedWithTheCopy : public testing::Environment {
 public:
  void SetUp() override {
    if (const char* const reason = std::getenv("MATRIX_REPORT_SKIP_REASON")) {
      GTEST_SKIP() << reason;
    }
  }
};

[[maybe_unused]] testing::Environment* const kSkippedWithTheCopy =
    testing::AddGlobalTestEnvironment(new SkippedWithTheCopy);

}  // namespace

bool OnWindows() {
  return std::string_view(kProgram).ends_with(".exe");
}

bool Emulated() {
  return !kEmulator.empty();
}

int ErrorNumberOfProgram(int number) {
  const auto its = kErrorNumbers.find(number);
  return its != kErrorNumbers.end() ? its->second : number;
}

testing::AssertionResult CanSandbox() {
  if (kSandbox.empty()) {
    return testing::AssertionFailure() << "no sandbox launcher: this build found no libseccomp";
  }
  if (OnWindows()) {
    return testing::AssertionFailure() << "not under Wine, whose own calls a sandbox refuses too";
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult CanSandbox(const Sandbox& sandbox) {
  if (testing::AssertionResult can = CanSandbox(); !can || sandbox.empty()) {
    return can;
  }
  // What the launcher answers for these options, tried once on a program that does nothing.
  static std::map<Sandbox, std::string> refusals;
  if (refusals.find(sandbox) == refusals.end()) {
    std::vector<std::string> arguments = sandbox;
    arguments.insert(arguments.end(), {"--", "/bin/true"});
    Child probe(kSandbox, kClosed, kClosed, {.arguments = arguments});
    const std::optional<int> exitCode = probe.WaitFor(kRunLimit);
    refusals[sandbox] = exitCode == kCannotSandbox ? probe.Errors() : "";
  }
  // Where the build requires the tools (under CI), the tests must all run: a sandbox that cannot
  // be had fails them.
  if (refusals[sandbox].empty() || MATRIX_REPORT_REQUIRE_TOOLS) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "this system cannot make the sandbox: " << refusals[sandbox];
}

std::unique_ptr<Child> Start(int input, int output, ChildOptions options, const Sandbox& sandbox) {
  std::vector<std::string> command;
  if (!sandbox.empty()) {
    command = sandbox;
    command.insert(command.begin(), kSandbox);
    command.emplace_back("--");
  }
  command.insert(command.end(), kEmulator.begin(), kEmulator.end());
  if (command.empty()) {
    return std::make_unique<Child>(kProgram, input, output, options);
  }
  command.push_back(kProgram);
  options.arguments.insert(options.arguments.begin(), command.begin() + 1, command.end());
  return std::make_unique<Child>(command.front(), input, output, options);
}

Outcome RunToEnd(int input, const ChildOptions& options, const Sandbox& sandbox) {
  PipeEnds output = MakePipe();
  const auto child = Start(input, output.write.Get(), options, sandbox);
  output.write.Reset();
  return Finish(*child, output.read);
}

testing::AssertionResult EndedWith(const Outcome& outcome, int exitCode) {
  if (outcome.exitCode == exitCode) {
    return testing::AssertionSuccess();
  }
  // The report line of a failed statement ends the output.
  constexpr std::size_t kShownTail = 64;
  const std::string_view output(outcome.output);
  return testing::AssertionFailure()
         << "expected exit code " << exitCode << ", got "
         << Ending(outcome.exitCode, outcome.errors) << "; the output ends \""
         << output.substr(output.size() - std::min(output.size(), kShownTail)) << "\"";
}

testing::AssertionResult EndsWith(Child& child, int exitCode) {
  const std::optional<int> ended = child.WaitFor(kRunLimit);
  if (ended == exitCode) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "expected exit code " << exitCode << ", got " << Ending(ended, child.Errors());
}
