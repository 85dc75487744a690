#include "program_under_test.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
/// The numbers that the program's system gives its errors, by name; none where it is this one.
const std::map<std::string, int, std::less<>> kErrorNumbers = [] {
  std::map<std::string, int, std::less<>> numbers;
  std::istringstream pairs(FromEnvironment("MATRIX_REPORT_ERROR_NUMBERS", ""));
  for (std::string pair; pairs >> pair;) {
    const std::size_t equals = pair.find('=');
    if (equals != std::string::npos) {
      numbers.emplace(pair.substr(0, equals), std::stoi(pair.substr(equals + 1)));
    }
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

/// The machine that the ELF program at `path` is for (its header's e_machine), or 0.
unsigned MachineOf(const std::string& path) {
  std::ifstream program(path, std::ios::binary);
  std::array<unsigned char, 20> header{};
  program.read(reinterpret_cast<char*>(header.data()), header.size());
  if (!program || header[0] != 0x7f || header[1] != 'E') {
    return 0;
  }
  const unsigned low = header[5] == 1 ? header[18] : header[19];  // 1: little-endian
  const unsigned high = header[5] == 1 ? header[19] : header[18];
  return low | high << 8U;
}

/// Whether the sandbox's filter and tracer, which speak this machine's system calls, can serve the
/// program: one under an emulator, which makes the calls as this machine's, or one built for this
/// machine, not one run natively for another (a 32-bit one on a 64-bit machine).
bool SpeaksTheProgramsCalls() {
  static const bool same = Emulated() || MachineOf(kProgram) == MachineOf("/proc/self/exe");
  return same;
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
  return std::string_view(kProgram).ends_with(".exe");
}

bool Emulated() {
  return !kEmulator.empty();
}

int ErrorNumberOfProgram(int number) {
  if (kErrorNumbers.empty()) {
    return number;
  }
  const char* const name = ::strerrorname_np(number);
  const auto its = kErrorNumbers.find(name != nullptr ? name : "");
  if (its == kErrorNumbers.end()) {
    ADD_FAILURE() << "the program's system has no error named as this one's " << number;
    return number;
  }
  return its->second;
}

testing::AssertionResult CanSandbox() {
  if (kSandbox.empty()) {
    return testing::AssertionFailure() << "no sandbox launcher: this build found no libseccomp";
  }
  if (OnWindows()) {
    return testing::AssertionFailure() << "not under Wine, whose own calls a sandbox refuses too";
  }
  if (!SpeaksTheProgramsCalls()) {
    return testing::AssertionFailure() << "the sandbox filters and traces the system calls of "
                                          "this machine, not those of the program's";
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
    const std::optional<int> exitCode = probe.WaitFor();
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

Sandbox WithFreeDescriptors(int free) {
  return {"--open-files", std::to_string(3 + free)};
}

testing::AssertionResult StartsIn(const Sandbox& sandbox) {
  static std::map<Sandbox, std::string> failures;
  if (failures.find(sandbox) == failures.end()) {
    const Descriptor input = OpenPath("/dev/null", O_RDONLY);
    const Outcome outcome = RunToEnd(input.Get(), {}, sandbox);
    failures[sandbox] = outcome.exitCode == 0 ? ""
                                              : "the program does not start in this sandbox: " +
                                                    Ending(outcome.exitCode, outcome.errors);
  }
  if (failures[sandbox].empty()) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << failures[sandbox];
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
  const std::optional<int> ended = child.WaitFor();
  if (ended == exitCode) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "expected exit code " << exitCode << ", got " << Ending(ended, child.Errors());
}
