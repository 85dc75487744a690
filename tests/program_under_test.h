#pragma once

// The program that the end-to-end tests run: this build's, or the one that another build's folder
// describes (a cross-built or a packaged one), run through an emulator where it names one:
//   tests/program-tests --under-test=FOLDER [GoogleTest's flags]
// FOLDER/under-test holds a line a word and its value: "program PATH" (a name ending in .exe is
// the Windows program), "emulator WORD" for each word of the command that runs it (Wine,
// qemu-user), "environment NAME=VALUE" for what its runs add to the environment, and "error NAME
// NUMBER" for each number its system gives an error, where it is not this one.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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

/// Skips the test under Wine, which does not show this behaviour as Windows has it.
#define SKIP_UNDER_WINE(reason)                     \
  if (OnWindows()) {                                \
    GTEST_SKIP() << "not under Wine: " << (reason); \
  }

/// Skips the test under qemu-user, which cannot show this behaviour as Linux has it.
#define SKIP_UNDER_QEMU(reason)                          \
  if (Emulated() && !OnWindows()) {                      \
    GTEST_SKIP() << "not under qemu-user: " << (reason); \
  }

/// Options of the sandbox launcher to start the program in; none: it starts as it is.
using Sandbox = std::vector<std::string>;

/// Whether the tests can start the program in a sandbox; else why not.
testing::AssertionResult CanSandbox();

/// Whether the tests can start the program in a sandbox with `sandbox`'s options (a system that
/// refuses namespaces cannot replace /dev/null); else why not. Where the build requires the tools
/// (under CI) it always can, and a test that finds otherwise fails.
testing::AssertionResult CanSandbox(const Sandbox& sandbox);

/// Skips the test where the program cannot be started in a sandbox, or in one with `sandbox`'s
/// options where they are given.
#define SKIP_WITHOUT_SANDBOX(...)                                           \
  if (const testing::AssertionResult can = CanSandbox(__VA_ARGS__); !can) { \
    GTEST_SKIP() << can.message();                                          \
  }

/// A sandbox that leaves the program `free` descriptors beside its standard streams.
Sandbox WithFreeDescriptors(int free);

/// Whether the program under test, started in a sandbox with `sandbox`'s options, runs to its end
/// with /dev/null as its input; else why not. A dynamic program's loader and a sanitizer's runtime
/// need a descriptor of their own to start, which a sandbox that leaves none cannot give them.
testing::AssertionResult StartsIn(const Sandbox& sandbox);

/// Skips the test where the program cannot start in a sandbox with `sandbox`'s options.
#define SKIP_UNLESS_IT_STARTS_IN(sandbox)                                   \
  if (const testing::AssertionResult starts = StartsIn(sandbox); !starts) { \
    GTEST_SKIP() << starts.message();                                       \
  }

/// How long a test leaves the program waiting, to see that the wait costs no processor time.
inline constexpr std::chrono::milliseconds kIdleTime{400};

/// Why a sandbox that leaves few descriptors cannot run the program under qemu-user.
inline constexpr const char* kQemuOpensFiles =
    "it opens files of its own, which the limit leaves no room for";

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
