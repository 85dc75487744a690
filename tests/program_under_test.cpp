#include "program_under_test.h"

#include <fcntl.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

namespace {

/// What the suite drives: this build's program, or the one that a build's description names.
struct UnderTest {
  std::string program = MATRIX_REPORT_PROGRAM;
  /// The words of the command that runs it, which the program follows on the command line.
  std::vector<std::string> emulator;
  /// What its runs add to the environment, as NAME=VALUE.
  std::vector<std::string> environment;
  /// The numbers that the program's system gives its errors, by name; none where it is this one.
  std::map<std::string, int, std::less<>> errorNumbers;
  /// Whether its start opens a descriptor, which a sandbox that leaves none cannot give it.
  bool needsADescriptorToStart = MATRIX_REPORT_PROGRAM_NEEDS_A_DESCRIPTOR;
  /// The processor it is built for, as its system names it; empty where it is this machine's.
  std::string processor;
};

/// The name of the description, in a build's folder, of what the suite drives there.
constexpr std::string_view kDescription = "under-test";

UnderTest& TheProgramUnderTest() {
  static UnderTest underTest;
  return underTest;
}

/// Reads the description in `folder`: a line a word and its value, "program PATH", "emulator
/// WORD", "environment NAME=VALUE" and "error NAME NUMBER", in any number and order; whether it
/// read one.
bool ReadDescription(const std::string& folder, UnderTest& underTest) {
  std::ifstream description(folder + "/" + std::string(kDescription));
  if (!description) {
    return false;
  }
  underTest = {};
  underTest.program.clear();  // the description names it, or names none
  underTest.needsADescriptorToStart = false;
  for (std::string line; std::getline(description, line);) {
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "program") {
      underTest.program = value;
    } else if (key == "emulator") {
      underTest.emulator.push_back(value);
    } else if (key == "environment") {
      underTest.environment.push_back(value);
    } else if (key == "processor") {
      underTest.processor = value;
    } else if (key == "needs-a-descriptor-to-start") {
      underTest.needsADescriptorToStart = true;
    } else if (key == "error") {
      std::istringstream pair(value);
      std::string name;
      int number = 0;
      if (pair >> name >> number) {
        underTest.errorNumbers.emplace(name, number);
      }
    }
  }
  return !underTest.program.empty();
}

#ifdef MATRIX_REPORT_SANDBOX
const std::string kSandbox = MATRIX_REPORT_SANDBOX;
#else
const std::string kSandbox;
#endif
/// The launcher's exit code where the system cannot make the sandbox asked for.
constexpr int kCannotSandbox = 77;

/// Whether the sandbox's filter and tracer, which speak this machine's system calls, can serve the
/// program: one under an emulator, which makes the calls as this machine's, or one built for this
/// machine's processor, as its build's description says; not one run natively for another.
bool SpeaksTheProgramsCalls() {
  const std::string& processor = TheProgramUnderTest().processor;
  utsname names{};
  return Emulated() || processor.empty() ||
         (::uname(&names) == 0 && processor == std::string_view(names.machine));
}

/// How a run ended, for a failure message.
std::string Ending(const std::optional<int>& ending, const std::string& errors) {
  std::string text = !ending ? "no end: it made no progress for " +
                                   std::to_string(StallLimit().count() / 1000) + " s"
                     : *ending < 0 ? "death by signal " + std::to_string(-*ending)
                                   : "exit code " + std::to_string(*ending);
  return text + "; standard error: \"" + errors + "\"";
}

}  // namespace

bool OnWindows() {
  return std::string_view(TheProgramUnderTest().program).ends_with(".exe");
}

bool Emulated() {
  return !TheProgramUnderTest().emulator.empty();
}

int ErrorNumberOfProgram(int number) {
  const auto& numbers = TheProgramUnderTest().errorNumbers;
  if (numbers.empty()) {
    return number;
  }
  const char* const name = ::strerrorname_np(number);
  const auto its = numbers.find(name != nullptr ? name : "");
  if (its == numbers.end()) {
    ADD_FAILURE() << "the program's system has no error named as this one's " << number;
    return number;
  }
  return its->second;
}

namespace {

/// Whether the suite only lists its cases, each ending at its RUNS_WITH.
bool listingCases = false;

/// What each need is lacked for, the need's order in a case's reason.
struct Lack {
  Need need;
  const char* reason;  ///< as the list of a program's cases says it
  bool (*lacked)();
};

const Lack kLacks[] = {
    // The sandbox filters and traces this machine's calls, not those of a program run natively
    // for another machine, nor Wine's, whose own it would refuse too.
    {Need::thisMachinesCalls, "need this machine's system calls",
     [] { return OnWindows() || !SpeaksTheProgramsCalls(); }},
    // A Windows program has no terminal, packet pipe, signal or socket of POSIX's as a standard
    // handle: Wine hands it a console, or a pipe.
    {Need::posixStreams, "need a POSIX program's streams and signals", OnWindows},
    {Need::windowsItself, "need Windows itself, where Wine answers otherwise", OnWindows},
    // qemu-user opens files of its own, handles signals itself and makes the calls a tracer sees.
    {Need::nativeRun, "need a run without qemu-user", [] { return Emulated() && !OnWindows(); }},
    {Need::startWithNoneSpare, "need a program that starts with no descriptor to spare",
     [] { return TheProgramUnderTest().needsADescriptorToStart; }},
};

/// What the listing found of the case that runs now: nothing until it reaches its RUNS_WITH, then
/// empty where its program can run it, else why not.
std::optional<std::string> listedVerdict;

/// Prints, once the cases have run as the listing runs them, each case's name and, where its
/// program lacks what it needs, a tab and the reason; a case that named no needs fails the list.
class CaseLister : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo& /*info*/) override { listedVerdict.reset(); }

  void OnTestEnd(const testing::TestInfo& info) override {
    const std::string name = std::string(info.test_suite_name()) + "." + info.name();
    if (!listedVerdict) {
      std::cerr << "program-tests: " << name << " names no needs first (RUNS_WITH)\n";
      unnamed_ = true;
    } else {
      std::cout << name << (listedVerdict->empty() ? "" : "\t" + *listedVerdict) << "\n";
    }
  }

  bool AllNamedTheirNeeds() const { return !unnamed_; }

 private:
  bool unnamed_ = false;
};

}  // namespace

std::optional<std::string> StopsAtItsNeeds(Need needs) {
  std::string lacking;
  for (const Lack& lack : kLacks) {
    if ((static_cast<unsigned>(needs) & static_cast<unsigned>(lack.need)) != 0 && lack.lacked()) {
      lacking = lack.reason;
      break;
    }
  }
  if (listingCases) {
    listedVerdict = lacking;
    return "listed";
  }
  if (!lacking.empty()) {
    return "left out, as the program under test lacks it by design: " + lacking;
  }
  return std::nullopt;
}

testing::AssertionResult CanSandbox() {
  if (kSandbox.empty()) {
    return testing::AssertionFailure() << "no sandbox launcher: this build found no libseccomp";
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult CanSandbox(const Sandbox& sandbox) {
  // Where the build requires the tools (under CI), the tests must all run: a sandbox that cannot
  // be had fails them.
  if (testing::AssertionResult can = CanSandbox();
      !can || sandbox.empty() || MATRIX_REPORT_REQUIRE_TOOLS) {
    return can;
  }
  // What the launcher answers for these options, tried once on a program that does nothing.
  static std::map<Sandbox, std::string> refusals;
  if (refusals.find(sandbox) == refusals.end()) {
    std::vector<std::string> arguments = sandbox;
    arguments.insert(arguments.end(), {"--", "/bin/true"});
    Child probe(kSandbox, kClosed, kClosed, {.arguments = arguments});
    const std::optional<int> exitCode = probe.WaitFor();
    refusals[sandbox] = exitCode == kCannotSandbox ? probe.Errors() : "";
  }
  if (refusals[sandbox].empty()) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "this system cannot make the sandbox: " << refusals[sandbox];
}

Sandbox WithFreeDescriptors(int free) {
  return {"--open-files", std::to_string(3 + free)};
}

std::unique_ptr<Child> Start(int input, int output, ChildOptions options, const Sandbox& sandbox) {
  if (listingCases) {
    // A case that starts the program before it names its needs would run it in the listing.
    const testing::TestInfo& info = *testing::UnitTest::GetInstance()->current_test_info();
    std::cerr << "program-tests: " << info.test_suite_name() << "." << info.name()
              << " starts the program before it names its needs (RUNS_WITH)\n";
    std::_Exit(2);
  }
  const UnderTest& underTest = TheProgramUnderTest();
  options.environment.insert(options.environment.begin(), underTest.environment.begin(),
                             underTest.environment.end());
  std::vector<std::string> command;
  if (!sandbox.empty()) {
    command = sandbox;
    command.insert(command.begin(), kSandbox);
    command.emplace_back("--");
  }
  command.insert(command.end(), underTest.emulator.begin(), underTest.emulator.end());
  if (command.empty()) {
    return std::make_unique<Child>(underTest.program, input, output, options);
  }
  command.push_back(underTest.program);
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
  const std::optional<int> ended = child.WaitFor();
  if (ended == exitCode) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "expected exit code " << exitCode << ", got " << Ending(ended, child.Errors());
}

// The suite's own entry: GoogleTest's flags, --under-test=FOLDER, the build folder whose
// description names the program to drive in place of this build's, and --list-cases.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  constexpr std::string_view kUnderTest = "--under-test=";
  for (int argument = 1; argument < argc; ++argument) {
    const std::string_view word = argv[argument];
    if (word == "--list-cases") {
      listingCases = true;
      continue;
    }
    if (!word.starts_with(kUnderTest)) {
      std::cerr << "program-tests: no such option as " << word << "\n";
      return 2;
    }
    const std::string folder(word.substr(kUnderTest.size()));
    if (!ReadDescription(folder, TheProgramUnderTest())) {
      std::cerr << "program-tests: " << folder << " holds no " << kDescription
                << " that names a program\n";
      return 2;
    }
  }
  if (!listingCases) {
    return RUN_ALL_TESTS();
  }
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  delete listeners.Release(listeners.default_result_printer());
  auto* const lister = new CaseLister;  // the listeners own it
  listeners.Append(lister);
  const bool listed = RUN_ALL_TESTS() == 0;  // every case skips at its RUNS_WITH
  return listed && lister->AllNamedTheirNeeds() ? 0 : 1;
}
