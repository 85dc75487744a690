// The caller's pipe after every ending the program sees: a long line widens it while the line is
// waited for, and the program puts it back as it was, at its exit and after a signal that ends
// it; a full pipe whose look already shows the line end is never widened.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>

#include "platform.h"
#include "program_under_test.h"

namespace {

using platform::kLookSize;

// The caller's pipe, of one page, the default room or more than a look, after a short line and
// after a long one that widened it: exactly as wide as it was.
class CallersPipe : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(CallersPipe, IsLeftAsWideAsItWas) {
  const int room = std::get<0>(GetParam());
  const std::size_t length = std::get<1>(GetParam()) ? 4 * kLookSize : 5;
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

/// Waits at most kRunLimit until the pipe `readEnd` holds `count` bytes; whether it does.
bool AwaitHeld(int readEnd, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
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

// A signal whose default ends the program comes while a long line, that has widened the caller's
// pipe, is waited for: the pipe is put back as it was, and the program ends by that signal.
class EndingSignal : public testing::TestWithParam<int> {};

TEST_P(EndingSignal, PutsTheCallersPipeBack) {
  SKIP_UNDER_WINE("Windows has no such signals, and the pipe's width is Linux's");
  SKIP_UNDER_QEMU("the emulator's own handling of signals is not the program's");
  PipeEnds pipe = MakePipe();
  const int before = ::fcntl(pipe.read.Get(), F_GETPIPE_SZ);
  const Descriptor output = OpenPath("/dev/null", O_WRONLY);
  const auto child = Start(pipe.read.Get(), output.Get());
  // More than the pipe holds, and no line end: the program takes it all, and waits on.
  WriteAll(pipe.write.Get(), std::string(static_cast<std::size_t>(before) + 4096, 'x'));
  ASSERT_TRUE(AwaitTaken(pipe.read.Get())) << "the program never took its input";
  ASSERT_TRUE(child->Running()) << "the program did not wait for the line end";
  EXPECT_EQ(::fcntl(pipe.read.Get(), F_GETPIPE_SZ), static_cast<int>(kLookSize))
      << "a long line did not widen the pipe";
  child->Signal(GetParam());
  EXPECT_EQ(child->WaitFor(kRunLimit), 128 + GetParam());
  EXPECT_EQ(::fcntl(pipe.read.Get(), F_GETPIPE_SZ), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& testInfo) {
                           return std::string(sigabbrev_np(testInfo.param));
                         });

}  // namespace
