// What the Windows program makes of each answer a read of standard input can give.
#include "platform_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

using platform::ReadMeaning;

struct ReadCase {
  const char* name;
  bool succeeded;
  DWORD count;
  DWORD lastError;
  ReadMeaning meaning;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class MeaningOfRead : public testing::TestWithParam<ReadCase> {};

TEST_P(MeaningOfRead, TellsTheWaitWhatToDo) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(platform::MeaningOfRead(c.succeeded, c.count, c.lastError), c.meaning);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MeaningOfRead,
    testing::Values(
        ReadCase{"Bytes", true, 5, NO_ERROR, ReadMeaning::data},
        ReadCase{"NothingAtTheEnd", true, 0, NO_ERROR, ReadMeaning::endOfInput},
        // Ctrl+C on a cooked console: success, nothing read, and the read aborted. The process
        // ends by the console's own handler; taken for the end of input, it would exit with 0.
        ReadCase{"CtrlCOnAConsole", true, 0, ERROR_OPERATION_ABORTED, ReadMeaning::interrupted},
        ReadCase{"AbortedRead", false, 0, ERROR_OPERATION_ABORTED, ReadMeaning::interrupted},
        ReadCase{"WriterClosed", false, 0, ERROR_BROKEN_PIPE, ReadMeaning::endOfInput},
        ReadCase{"WriterDisconnected", false, 0, ERROR_PIPE_NOT_CONNECTED, ReadMeaning::endOfInput},
        ReadCase{"NonBlockingPipeEmpty", false, 0, ERROR_NO_DATA, ReadMeaning::nothingYet},
        ReadCase{"PartOfAMessage", false, 4, ERROR_MORE_DATA, ReadMeaning::messageGoesOn},
        ReadCase{"AccessDenied", false, 0, ERROR_ACCESS_DENIED, ReadMeaning::failure},
        ReadCase{"InvalidHandle", false, 0, ERROR_INVALID_HANDLE, ReadMeaning::failure}),
    [](const auto& testInfo) { return testInfo.param.name; });

}  // namespace
