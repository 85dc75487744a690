#pragma once

// The program that the end-to-end tests run: this build's, or the one that another build's folder
// describes (a cross-built or a packaged one), run through an emulator where it names one:
//   tests/program-tests --under-test=FOLDER [--list-cases] [GoogleTest's flags]
// --list-cases lists the cases that the program can run, a line each, and those it lacks what
// they need for, with a tab and the reason after each; it runs none.
// FOLDER/under-test holds a line a word and its value: "program PATH" (a name ending in .exe is
// the Windows program), "emulator WORD" for each word of the command that runs it (Wine,
// qemu-user), "environment NAME=VALUE" for what its runs add to the environment, and "error NAME
// NUMBER" for each number its system gives an error, where it is not this one, "processor NAME"
// for the processor it is built for, as its system names it, and
// "needs-a-descriptor-to-start" where its start opens one (a dynamic loader, a sanitizer's
// runtime).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

/// Whether the program under test is the Windows one, run under Wine.
bool OnWindows();

/// Whether the program under test runs under an emulator.
bool Emulated();

/// The number that the program under test reports for the error that this system numbers
/// `number`.
int ErrorNumberOfProgram(int number);

/// What a case needs of the program under test that some of the programs the suite drives lack by
/// design: a case is left out of the list of a program that lacks what it needs.
enum class Need : unsigned {
  nothing = 0,
  thisMachinesCalls = 1U << 0,   ///< this machine's system calls, which the sandbox speaks
  posixStreams = 1U << 1,        ///< a POSIX program's streams and signals, which Windows' lacks
  windowsItself = 1U << 2,       ///< Windows' own answers, which Wine gives otherwise
  nativeRun = 1U << 3,           ///< a run without qemu-user, whose own files and signals it has
  startWithNoneSpare = 1U << 4,  ///< a start with no descriptor to spare, where nothing opens one
};

constexpr Need operator|(Need first, Need second) {
  return static_cast<Need>(static_cast<unsigned>(first) | static_cast<unsigned>(second));
}

/// Why the case goes no further than its RUNS_WITH, which names what it `needs`: the program
/// under test lacks one by design (why, as the list of its cases says it), or the suite only
/// lists its cases. Nothing where the case goes on.
std::optional<std::string> StopsAtItsNeeds(Need needs);

/// Names what the case needs of the program under test, first thing in every case: a case whose
/// program lacks one of them by design is left out of its list, and skips here when it is run all
/// the same.
#define RUNS_WITH(needs)                                                                  \
  if (const std::optional<std::string> stop = StopsAtItsNeeds(needs); stop.has_value()) { \
    GTEST_SKIP() << *stop;                                                                \
  }

/// Options of the sandbox launcher to start the program in; none: it starts as it is.
using Sandbox = std::vector<std::string>;

/// Whether this machine can start the program in a sandbox; else why not. A case that starts one
/// needs this machine's system calls.
testing::AssertionResult CanSandbox();

/// Whether this machine can start the program in a sandbox with `sandbox`'s options (a system that
/// refuses namespaces cannot replace /dev/null); else why not. Where the build requires the tools
/// (under CI) it always can, and a test that finds otherwise fails.
testing::AssertionResult CanSandbox(const Sandbox& sandbox);

/// Skips the test where this machine cannot start the program in a sandbox, or in one with
/// `sandbox`'s options where they are given; fails it where the tools are required.
#define SKIP_WITHOUT_SANDBOX(...)                                           \
  if (const testing::AssertionResult can = CanSandbox(__VA_ARGS__); !can) { \
    if (MATRIX_REPORT_REQUIRE_TOOLS) {                                      \
      FAIL() << can.message();                                              \
    }                                                                       \
    GTEST_SKIP() << can.message();                                          \
  }

/// A sandbox that leaves the program `free` descriptors beside its standard streams.
Sandbox WithFreeDescriptors(int free);

/// How long a test leaves the program waiting, to see that the wait costs no processor time.
inline constexpr std::chrono::milliseconds kIdleTime{400};

/// What a run adds to its environment where LeakSanitizer, if the program has it, cannot have its
/// way at the program's end: it traces the program, which a traced program cannot allow, and opens
/// a descriptor of its own, which a sandbox with none left cannot give it.
inline const std::string kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

/// Starts the program under test with `input` and `output` as its standard streams.
std::unique_ptr<Child> Start(int input, int output, ChildOptions options = {},
                             const Sandbox& sandbox = {});

/// Runs the program to its end with `input` as standard input and a pipe as standard output.
Outcome RunToEnd(int input, const ChildOptions& options = {}, const Sandbox& sandbox = {});

/// Whether the run ended with `exitCode`; else how it ended, and what it wrote to standard
/// error.
testing::AssertionResult EndedWith(const Outcome& outcome, int exitCode);

/// Whether `child` ends, as Child::WaitFor waits for it, with `exitCode`; else how it ended, and
/// what it wrote to standard error.
testing::AssertionResult EndsWith(Child& child, int exitCode);
