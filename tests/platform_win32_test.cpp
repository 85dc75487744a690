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

// Which errors of a fast path's calls the Windows program may take for a refusal, where standard
// input's errors stay or the same call is refused on a socket of its own, and which are the
// input's own answer.
TEST_P(ProvenRefusal, IsARefusalOnlyWhereTheErrorsStayOrOnProof) {
  ExpectRefusalOnlyWhereItMustBe<platform::WindowsCalls>(GetParam());
}

TEST(ProvenRefusal, AsksNoProofOfASuccess) {
  ExpectNoProofOfASuccess<platform::WindowsCalls>();
}

const ErrorCase kErrorCases[] = {
    // The handle is not of the kind the call is for.
    ErrorCase{"InvalidFunction", ERROR_INVALID_FUNCTION, ErrorKind::otherKind},
    ErrorCase{"NotASocket", WSAENOTSOCK, ErrorKind::otherKind},
    // The call may not be had here.
    ErrorCase{"AccessDenied", ERROR_ACCESS_DENIED, ErrorKind::mayBeRefusal},
    ErrorCase{"NotSupported", ERROR_NOT_SUPPORTED, ErrorKind::mayBeRefusal},
    ErrorCase{"InvalidParameter", ERROR_INVALID_PARAMETER, ErrorKind::mayBeRefusal},
    ErrorCase{"CallNotImplemented", ERROR_CALL_NOT_IMPLEMENTED, ErrorKind::mayBeRefusal},
    ErrorCase{"SocketOpNotSupported", WSAEOPNOTSUPP, ErrorKind::mayBeRefusal},
    ErrorCase{"SocketInvalid", WSAEINVAL, ErrorKind::mayBeRefusal},
    ErrorCase{"SocketAccess", WSAEACCES, ErrorKind::mayBeRefusal},
    ErrorCase{"WinsockNotReady", WSASYSNOTREADY, ErrorKind::mayBeRefusal},
    ErrorCase{"WinsockVersion", WSAVERNOTSUPPORTED, ErrorKind::mayBeRefusal},
    ErrorCase{"WinsockNotStarted", WSANOTINITIALISED, ErrorKind::mayBeRefusal},
    // The input's answer.
    ErrorCase{"ConnectionReset", WSAECONNRESET, ErrorKind::answer},
    ErrorCase{"ConnectionAborted", WSAECONNABORTED, ErrorKind::answer},
    ErrorCase{"NetworkNameDeleted", ERROR_NETNAME_DELETED, ErrorKind::answer},
    ErrorCase{"BrokenPipe", ERROR_BROKEN_PIPE, ErrorKind::answer},
    ErrorCase{"InvalidHandle", ERROR_INVALID_HANDLE, ErrorKind::answer},
    ErrorCase{"ReadFault", ERROR_READ_FAULT, ErrorKind::answer}};

INSTANTIATE_TEST_SUITE_P(Errors, ProvenRefusal, testing::ValuesIn(kErrorCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

}  // namespace
