// The caller's pipe after every ending the program sees: a long line widens it while the line is
// waited for, and the program puts it back as it was once the wait is over and after a signal
// that ends it; a full pipe whose look already shows the line end is never widened. Where the
// system lets no pipe widen (fs.pipe-max-size, fs.pipe-user-pages-soft), these cannot judge.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "platform.h"
#include "program_under_test.h"
#include "transcript.h"

namespace {

using platform::kLookSize;

/// Whether the system lets a pipe of the test's own have room for `room` bytes now, as the
/// program's caller's pipe would need; else why not.
testing::AssertionResult PipesTakeRoom(int room) {
  const PipeEnds pipe = MakePipe();
  if (::fcntl(pipe.read.Get(), F_SETPIPE_SZ, room) >= 0) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "this cannot judge: the system gives no pipe room for " << room
         << " bytes now (fs.pipe-max-size, fs.pipe-user-pages-soft): " << std::strerror(errno);
}

/// Skips the test where no pipe can have room for `room` bytes now.
#define SKIP_UNLESS_PIPES_TAKE(room)                                        \
  if (const testing::AssertionResult takes = PipesTakeRoom(room); !takes) { \
    GTEST_SKIP() << takes.message();                                        \
  }

// The caller's pipe, of one page, the default room or more than a look, after a short line and
// after a long one that widened it: exactly as wide as it was.
class CallersPipe : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(CallersPipe, IsLeftAsWideAsItWas) {
  RUNS_WITH(Need::nothing);
  const int room = std::get<0>(GetParam());
  const bool longLine = std::get<1>(GetParam());
  const std::size_t length = longLine ? 4 * kLookSize : 5;
  SKIP_UNLESS_PIPES_TAKE(longLine ? std::max(room, static_cast<int>(kLookSize)) : room);
  PipeEnds pipe = MakePipe();
  ASSERT_EQ(::fcntl(pipe.read.Get(), F_SETPIPE_SZ, room), room) << "no pipe of that room here";
  std::thread writer([&] {
    TryWriteAll(pipe.write.Get(), std::string(length, 'x') + "\nrest");
    pipe.write.Reset();
  });
  const Outcome outcome = RunToEnd(pipe.read.Get());
  EXPECT_TRUE(EndedWith(outcome, 0));
  EXPECT_EQ(::fcntl(pipe.read.Get(), F_GETPIPE_SZ), room);
  // What is left is read before the writer is awaited: it may still be writing it, where the
  // program ended early.
  const std::string rest = ReadToEnd(pipe.read.Get());
  writer.join();
  EXPECT_EQ(rest, "rest");
}

INSTANTIATE_TEST_SUITE_P(Rooms, CallersPipe,
                         testing::Combine(testing::Values(4096, 65536, 1 << 20), testing::Bool()),
                         [](const auto& testInfo) {
                           return "Room" + std::to_string(std::get<0>(testInfo.param)) +
                                  (std::get<1>(testInfo.param) ? "_LongLine" : "_ShortLine");
                         });

// A short line whose line end comes in a later write, while the program waits: no look filled the
// pipe, so that it is never widened, and the caller's pipe is left exactly as wide as it was.
class ShortLineInPieces : public testing::TestWithParam<int> {};

TEST_P(ShortLineInPieces, LeavesTheCallersPipeAsWideAsItWas) {
  RUNS_WITH(Need::nothing);
  const int room = GetParam();
  SKIP_UNLESS_PIPES_TAKE(room);
  PipeEnds pipe = MakePipe();
  ASSERT_EQ(::fcntl(pipe.read.Get(), F_SETPIPE_SZ, room), room) << "no pipe of that room here";
  WriteAll(pipe.write.Get(), "typed");
  const auto child = Start(pipe.read.Get(), OpenPath("/dev/null", O_WRONLY).Get());
  ASSERT_TRUE(AwaitTaken(pipe.read.Get())) << "the program never took its input";
  ASSERT_TRUE(child->AwaitAsleep()) << "the program does not sleep in its wait";
  WriteAll(pipe.write.Get(), "\nrest");
  EXPECT_TRUE(EndsWith(*child, 0));
  EXPECT_EQ(::fcntl(pipe.write.Get(), F_GETPIPE_SZ), room);
  pipe.write.Reset();
  EXPECT_EQ(ReadToEnd(pipe.read.Get()), "rest");
}

INSTANTIATE_TEST_SUITE_P(Rooms, ShortLineInPieces, testing::Values(4096, 65536, 1 << 20),
                         [](const auto& testInfo) {
                           return "Room" + std::to_string(testInfo.param);
                         });

/// Waits until the pipe `readEnd` holds `count` bytes, which the test's own writer puts there at
/// once, at most StallLimit(); whether it does.
bool AwaitHeld(int readEnd, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + StallLimit();
  while (BytesWaiting(readEnd) < count) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A full pipe of short lines, its writer blocked on more: the look already shows the line end, so
// the pipe is not widened, which its writer would fill at once, and it stays as it was.
TEST(FullPipeOfShortLines, IsLeftAsWideAsItWas) {
  RUNS_WITH(Need::nothing);
  PipeEnds pipe = MakePipe();
  const int before = ::fcntl(pipe.read.Get(), F_GETPIPE_SZ);
  std::string lines = "go\n";
  while (lines.size() < 2 * static_cast<std::size_t>(before)) {
    lines += "more\n";
  }
  std::thread writer([&] {
    TryWriteAll(pipe.write.Get(), lines);
    pipe.write.Reset();
  });
  EXPECT_TRUE(AwaitHeld(pipe.read.Get(), static_cast<std::size_t>(before)));
  const Descriptor output = OpenPath("/dev/null", O_WRONLY);
  const auto child = Start(pipe.read.Get(), output.Get());
  EXPECT_TRUE(EndsWith(*child, 0));
  EXPECT_EQ(::fcntl(pipe.read.Get(), F_GETPIPE_SZ), before) << "the pipe was widened";
  // What is left is read before the writer is awaited: it is still writing it.
  const std::string rest = ReadToEnd(pipe.read.Get());
  writer.join();
  EXPECT_EQ(rest, lines.substr(3));
}

/// The program, started on a pipe of its caller's with a line longer than the pipe holds, and no
/// line end yet, once it has widened the pipe and sleeps in its wait for the rest; its standard
/// output is `output`, /dev/null where it is not given.
struct WaitingOnALongLine {
  PipeEnds pipe = MakePipe();
  int before = ::fcntl(pipe.write.Get(), F_GETPIPE_SZ);
  std::unique_ptr<Child> child;

  explicit WaitingOnALongLine(ChildOptions options, int output = -1) {
    // A handler that a sanitizer's runtime puts in place of the default is not the caller's.
    options.environment.emplace_back("ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0");
    const Descriptor devNull = OpenPath("/dev/null", O_WRONLY);
    child = Start(pipe.read.Get(), output >= 0 ? output : devNull.Get(), options);
    // A program that ended at once would leave the writer waiting on a full pipe for ever.
    (void)WriteWhileTaken(pipe.write.Get(),
                          std::string(static_cast<std::size_t>(before) + 4096, 'x'));
  }

  /// Whether the program has taken the line so far, widened the pipe, and sleeps in its wait.
  testing::AssertionResult Waits() const {
    if (!AwaitTaken(pipe.read.Get())) {
      return testing::AssertionFailure() << "the program never took its input";
    }
    if (const int capacity = ::fcntl(pipe.write.Get(), F_GETPIPE_SZ);
        capacity != static_cast<int>(kLookSize)) {
      return testing::AssertionFailure() << "a long line did not widen the pipe: " << capacity;
    }
    if (!child->AwaitAsleep()) {
      return testing::AssertionFailure() << "the program does not sleep in its wait";
    }
    return testing::AssertionSuccess();
  }

  /// The pipe's capacity now.
  int Capacity() const { return ::fcntl(pipe.write.Get(), F_GETPIPE_SZ); }
};

/// A signal, named as tests show it.
struct NamedSignal {
  std::string name;
  int number;
};

void PrintTo(const NamedSignal& signal, std::ostream* os) {
  *os << "SIG" << signal.name;
}

NamedSignal Named(int number) {
  return {sigabbrev_np(number), number};
}

NamedSignal RealTime(int number) {
  return {"RealTime" + std::to_string(number), number};
}

// Windows has no such signals, and qemu-user handles them itself.
// A signal whose default ends the program comes while a long line, that has widened the caller's
// pipe, is waited for: the pipe is put back as it was, and the program ends by that signal, as a
// process that the signal ends by its default does.
class EndingSignal : public testing::TestWithParam<NamedSignal> {};

TEST_P(EndingSignal, PutsTheCallersPipeBackAndEndsByIt) {
  RUNS_WITH(Need::posixStreams | Need::nativeRun);
  SKIP_UNLESS_PIPES_TAKE(static_cast<int>(kLookSize));
  const int signal = GetParam().number;
  WaitingOnALongLine program({});
  ASSERT_TRUE(program.Waits());
  program.child->Signal(signal);
  ASSERT_TRUE(program.child->WaitFor()) << "the program did not end";
  const int expected = StatusOfDeathBy(signal);
  EXPECT_EQ(program.child->Status(), expected)
      << DescribeStatus(program.child->Status()) << ", not " << DescribeStatus(expected);
  EXPECT_EQ(program.Capacity(), program.before) << "the caller's pipe was not put back";
}

// Every signal whose default ends a process but SIGKILL, which no program can handle, and SIGPIPE
// and SIGXFSZ, which the program ignores: the real-time ones among them, those that a C library
// keeps for itself too (glibc 32 and 33, musl 32 to 34: the first one left to a program is 35).
const NamedSignal kEndingSignals[] = {
    Named(SIGHUP),    Named(SIGINT),  Named(SIGQUIT), Named(SIGILL),    Named(SIGTRAP),
    Named(SIGABRT),   Named(SIGBUS),  Named(SIGFPE),  Named(SIGUSR1),   Named(SIGSEGV),
    Named(SIGUSR2),   Named(SIGALRM), Named(SIGTERM), Named(SIGSTKFLT), Named(SIGXCPU),
    Named(SIGVTALRM), Named(SIGPROF), Named(SIGPOLL), Named(SIGPWR),    Named(SIGSYS),
    RealTime(32),     RealTime(33),   RealTime(34),   RealTime(35),     RealTime(SIGRTMAX),
};

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, testing::ValuesIn(kEndingSignals),
                         [](const auto& testInfo) { return testInfo.param.name; });

// A signal that the program's caller ignored (nohup, a shell's background job), or that the
// program ignores itself, comes while a long line is waited for: the program goes on waiting,
// ends normally at its line end, and leaves the pipe as it was.
class IgnoredSignal : public testing::TestWithParam<std::tuple<NamedSignal, bool>> {};

TEST_P(IgnoredSignal, LeavesTheWaitAsItWas) {
  RUNS_WITH(Need::posixStreams | Need::nativeRun);
  SKIP_UNLESS_PIPES_TAKE(static_cast<int>(kLookSize));
  const auto& [signal, ignoredByTheCaller] = GetParam();
  ChildOptions options;
  if (ignoredByTheCaller) {
    options.ignoredSignals = {signal.number};
  }
  WaitingOnALongLine program(options);
  ASSERT_TRUE(program.Waits());
  program.child->Signal(signal.number);
  WriteAll(program.pipe.write.Get(), "\nrest");
  EXPECT_TRUE(EndsWith(*program.child, 0));
  EXPECT_EQ(program.Capacity(), program.before) << "the caller's pipe was not put back";
  program.pipe.write.Reset();
  EXPECT_EQ(ReadToEnd(program.pipe.read.Get()), "rest");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, IgnoredSignal,
    testing::Values(std::tuple(Named(SIGHUP), true), std::tuple(Named(SIGINT), true),
                    std::tuple(Named(SIGQUIT), true), std::tuple(Named(SIGTERM), true),
                    std::tuple(Named(SIGUSR1), true), std::tuple(Named(SIGALRM), true),
                    std::tuple(RealTime(32), true), std::tuple(RealTime(SIGRTMAX), true),
                    std::tuple(Named(SIGPIPE), false), std::tuple(Named(SIGXFSZ), false)),
    [](const auto& testInfo) {
      return std::get<0>(testInfo.param).name +
             (std::get<1>(testInfo.param) ? "_IgnoredByTheCaller" : "_IgnoredByTheProgram");
    });

// A signal whose default does not end the program (it ignores it, stops it or continues it)
// comes while a long line has widened the caller's pipe: the pipe stays widened, and a signal that
// ends the program after it still puts the pipe back.
class HarmlessSignal : public testing::TestWithParam<NamedSignal> {};

TEST_P(HarmlessSignal, LeavesThePipeWidenedAndTheHandlersInPlace) {
  RUNS_WITH(Need::posixStreams | Need::nativeRun);
  SKIP_UNLESS_PIPES_TAKE(static_cast<int>(kLookSize));
  const int signal = GetParam().number;
  WaitingOnALongLine program({.ownProcessGroup = true});
  ASSERT_TRUE(program.Waits());
  program.child->Signal(signal);
  ASSERT_TRUE(program.child->AwaitSettled("ST")) << "the signal was never dealt with";
  EXPECT_EQ(program.Capacity(), static_cast<int>(kLookSize)) << "the signal narrowed the pipe";
  const bool stops = signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
  EXPECT_EQ(program.child->Stopped(), stops);
  if (stops) {
    program.child->Signal(SIGCONT);
    ASSERT_TRUE(program.child->AwaitAsleep()) << "the program did not go on waiting";
  }
  program.child->Signal(SIGTERM);
  ASSERT_TRUE(program.child->WaitFor()) << "the program did not end";
  EXPECT_EQ(program.child->Status(), StatusOfDeathBy(SIGTERM))
      << DescribeStatus(program.child->Status());
  EXPECT_EQ(program.Capacity(), program.before) << "the caller's pipe was not put back";
}

INSTANTIATE_TEST_SUITE_P(Signals, HarmlessSignal,
                         testing::Values(Named(SIGCHLD), Named(SIGWINCH), Named(SIGURG),
                                         Named(SIGCONT), Named(SIGTSTP), Named(SIGTTIN),
                                         Named(SIGTTOU)),
                         [](const auto& testInfo) { return testInfo.param.name; });

// The line end comes while standard output is a full pipe, so that the final write-out waits for
// its reader: the caller's input pipe is put back as soon as the wait is over, before that.
TEST(WaitOver, PutsTheCallersPipeBackBeforeTheWriteOut) {
  RUNS_WITH(Need::posixStreams);  // the pipe's width is Linux's
  SKIP_UNLESS_PIPES_TAKE(static_cast<int>(kLookSize));
  PipeEnds output = MakePipe();
  std::string filler;
  ASSERT_EQ(::fcntl(output.write.Get(), F_SETFL, O_NONBLOCK), 0);
  for (const std::string block(4096, '.'); TryWriteAll(output.write.Get(), block);) {
    filler += block;
  }
  ASSERT_EQ(::fcntl(output.write.Get(), F_SETFL, 0), 0);
  WaitingOnALongLine program({}, output.write.Get());
  output.write.Reset();
  ASSERT_TRUE(program.Waits());
  WriteAll(program.pipe.write.Get(), "\n");
  ASSERT_TRUE(AwaitTaken(program.pipe.read.Get())) << "the program never took its line end";
  ASSERT_TRUE(program.child->AwaitAsleep()) << "the program does not wait on its full output";
  EXPECT_EQ(program.Capacity(), program.before) << "the caller's pipe was not put back";
  const std::string written = ReadToEnd(output.read.Get());
  EXPECT_TRUE(EndsWith(*program.child, 0));
  EXPECT_TRUE(written.starts_with(filler)) << "the filler was not read first";
  EXPECT_TRUE(IsTranscript(written.substr(std::min(filler.size(), written.size()))));
}

}  // namespace
