// Which errors of a fast path's calls the POSIX program may take for a refusal, where standard
// input's errors stay or the same call is refused on a descriptor of its own, and which are the
// input's own answer.
#include <cerrno>

#include "platform_posix.h"
#include "refusal_cases.h"

namespace {

TEST_P(ProvenRefusal, IsARefusalOnlyWhereTheErrorsStayOrOnProof) {
  ExpectRefusalOnlyWhereItMustBe<platform::PosixWait>(GetParam());
}

TEST(ProvenRefusal, AsksNoProofOfASuccess) {
  ExpectNoProofOfASuccess<platform::PosixWait>();
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ProvenRefusal,
    testing::Values(
        // What a sandbox or an older kernel refuses a call with; a network socket's pending error
        // can be one of them too (an ICMP "administratively prohibited" reads EACCES).
        ErrorCase{"ENOSYS", ENOSYS, ErrorKind::mayBeRefusal},
        ErrorCase{"EPERM", EPERM, ErrorKind::mayBeRefusal},
        ErrorCase{"EACCES", EACCES, ErrorKind::mayBeRefusal},
        ErrorCase{"EINVAL", EINVAL, ErrorKind::mayBeRefusal},
        ErrorCase{"EOPNOTSUPP", EOPNOTSUPP, ErrorKind::mayBeRefusal},
        ErrorCase{"ENOTSUP", ENOTSUP, ErrorKind::mayBeRefusal},
        // The descriptor is not of the kind the call is for.
        ErrorCase{"ENOTSOCK", ENOTSOCK, ErrorKind::otherKind},
        ErrorCase{"ESPIPE", ESPIPE, ErrorKind::otherKind},
        ErrorCase{"ENOTTY", ENOTTY, ErrorKind::otherKind},
        // The input's answer, as a byte reader's read would give it.
        ErrorCase{"ECONNRESET", ECONNRESET, ErrorKind::answer},
        ErrorCase{"ECONNREFUSED", ECONNREFUSED, ErrorKind::answer},
        ErrorCase{"EIO", EIO, ErrorKind::answer}, ErrorCase{"EBADF", EBADF, ErrorKind::answer},
        ErrorCase{"ETIMEDOUT", ETIMEDOUT, ErrorKind::answer},
        ErrorCase{"ENOTCONN", ENOTCONN, ErrorKind::answer},
        ErrorCase{"EHOSTUNREACH", EHOSTUNREACH, ErrorKind::answer},
        ErrorCase{"ENETUNREACH", ENETUNREACH, ErrorKind::answer},
        ErrorCase{"EMSGSIZE", EMSGSIZE, ErrorKind::answer},
        ErrorCase{"EPROTO", EPROTO, ErrorKind::answer},
        ErrorCase{"ENOMEM", ENOMEM, ErrorKind::answer},
        ErrorCase{"EFAULT", EFAULT, ErrorKind::answer},
        ErrorCase{"EISDIR", EISDIR, ErrorKind::answer}),
    [](const auto& testInfo) { return testInfo.param.name; });

}  // namespace
