#pragma once

// The errors with which the sandbox launcher refuses a call, as a sandbox, an older kernel or a
// descriptor of another kind refuses one: one list for the launcher's options and the tests that
// name them.

#include <cerrno>
#include <ostream>

/// An error code and its name.
struct NamedError {
  const char* name;
  int code;
};

inline void PrintTo(const NamedError& error, std::ostream* os) {
  *os << error.name;
}

inline constexpr NamedError kRefusalErrors[] = {
    {"ENOSYS", ENOSYS}, {"EPERM", EPERM},           {"EACCES", EACCES},
    {"EINVAL", EINVAL}, {"EOPNOTSUPP", EOPNOTSUPP},
};
