// What the Windows program makes of each answer a read of standard input can give.
#include "platform_win32.h"

#include <winsock2.h>  // before windows.h, which would bring the older Winsock

#include <windows.h>

#include "refusal_cases.h"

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

const ReadCase kReadCases[] = {
    ReadCase{"Bytes", true, 5, NO_ERROR, ReadMeaning::data},
    ReadCase{"NothingAtTheEnd", true, 0, NO_ERROR, ReadMeaning::endOfInput},
    // Ctrl+C on a cooked console: success, nothing read, and the read aborted. The process
    // ends by the console's own handler; taken for the end of input, it would exit with 0.
    ReadCase{"CtrlCOnAConsole", true, 0, ERROR_OPERATION_ABORTED, ReadMeaning::interrupted},
    ReadCase{"AbortedRead", false, 0, ERROR_OPERATION_ABORTED, ReadMeaning::interrupted},
    ReadCase{"WriterClosed", false, 0, ERROR_BROKEN_PIPE, ReadMeaning::endOfInput},
    ReadCase{"WriterDisconnected", false, 0, ERROR_PIPE_NOT_CONNECTED, ReadMeaning::endOfInput},
    ReadCase{"EndOfTheFile", false, 0, ERROR_HANDLE_EOF, ReadMeaning::endOfInput},
    ReadCase{"NonBlockingPipeEmpty", false, 0, ERROR_NO_DATA, ReadMeaning::nothingYet},
    ReadCase{"PartOfAMessage", false, 4, ERROR_MORE_DATA, ReadMeaning::messageGoesOn},
    ReadCase{"AccessDenied", false, 0, ERROR_ACCESS_DENIED, ReadMeaning::failure},
    ReadCase{"InvalidHandle", false, 0, ERROR_INVALID_HANDLE, ReadMeaning::failure}};

INSTANTIATE_TEST_SUITE_P(Answers, MeaningOfRead, testing::ValuesIn(kReadCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

// Which errors of a fast path's calls the Windows program takes for a refusal, that it reads on
// by its fallback, and which for the input's own answer, that fails the wait.
const ErrorCase kErrorCases[] = {
    // The call is not to be had here, or the handle is not of its kind.
    ErrorCase{"InvalidFunction", ERROR_INVALID_FUNCTION, true},
    ErrorCase{"AccessDenied", ERROR_ACCESS_DENIED, true},
    ErrorCase{"NotSupported", ERROR_NOT_SUPPORTED, true},
    ErrorCase{"InvalidParameter", ERROR_INVALID_PARAMETER, true},
    ErrorCase{"CallNotImplemented", ERROR_CALL_NOT_IMPLEMENTED, true},
    ErrorCase{"NotASocket", WSAENOTSOCK, true},
    ErrorCase{"SocketOpNotSupported", WSAEOPNOTSUPP, true},
    ErrorCase{"SocketInvalid", WSAEINVAL, true}, ErrorCase{"SocketAccess", WSAEACCES, true},
    ErrorCase{"WinsockNotReady", WSASYSNOTREADY, true},
    ErrorCase{"WinsockVersion", WSAVERNOTSUPPORTED, true},
    ErrorCase{"WinsockNotStarted", WSANOTINITIALISED, true},
    // The input's answer.
    ErrorCase{"ConnectionReset", WSAECONNRESET, false},
    ErrorCase{"ConnectionAborted", WSAECONNABORTED, false},
    ErrorCase{"NetworkNameDeleted", ERROR_NETNAME_DELETED, false},
    ErrorCase{"BrokenPipe", ERROR_BROKEN_PIPE, false},
    ErrorCase{"InvalidHandle", ERROR_INVALID_HANDLE, false},
    ErrorCase{"ReadFault", ERROR_READ_FAULT, false}};

INSTANTIATE_TEST_SUITE_P(Errors, RefusalClassification, testing::ValuesIn(kErrorCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

}  // namespace
