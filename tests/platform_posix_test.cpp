// Which errors of a fast path's calls the POSIX program takes for a refusal, that it reads on by
// its fallback, and which for the input's own answer, that fails the wait.
#include <cerrno>

#include "refusal_cases.h"

namespace {

INSTANTIATE_TEST_SUITE_P(
    Errors, RefusalClassification,
    testing::Values(
        // The call is not to be had: a sandbox, an older kernel, or a descriptor of another kind.
        ErrorCase{"ENOSYS", ENOSYS, true}, ErrorCase{"EPERM", EPERM, true},
        ErrorCase{"EACCES", EACCES, true}, ErrorCase{"EINVAL", EINVAL, true},
        ErrorCase{"EOPNOTSUPP", EOPNOTSUPP, true}, ErrorCase{"ENOTSUP", ENOTSUP, true},
        ErrorCase{"ENOTSOCK", ENOTSOCK, true}, ErrorCase{"ESPIPE", ESPIPE, true},
        ErrorCase{"ENOTTY", ENOTTY, true},
        // The input's answer, as a byte reader's read would give it.
        ErrorCase{"ECONNRESET", ECONNRESET, false}, ErrorCase{"ECONNREFUSED", ECONNREFUSED, false},
        ErrorCase{"EIO", EIO, false}, ErrorCase{"EBADF", EBADF, false},
        ErrorCase{"ETIMEDOUT", ETIMEDOUT, false}, ErrorCase{"ENOTCONN", ENOTCONN, false},
        ErrorCase{"EHOSTUNREACH", EHOSTUNREACH, false}, ErrorCase{"ENOMEM", ENOMEM, false},
        ErrorCase{"EFAULT", EFAULT, false}, ErrorCase{"EISDIR", EISDIR, false}),
    [](const auto& testInfo) { return testInfo.param.name; });

}  // namespace
