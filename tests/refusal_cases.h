#pragma once

// The cases of each system's reading of a fast call's errors: its test file lists them for the
// tests in input_wait_test.cpp.

#include <gtest/gtest.h>

#include <ostream>

/// What an error of a fast path's call says before any proof.
enum class ErrorKind {
  otherKind,     ///< standard input is not of the call's kind: the wait falls back
  mayBeRefusal,  ///< a refusal if the system refuses the call on its own descriptor too
  answer,        ///< the input's answer, which fails the wait
};

/// An error that a fast path's call can give, and what it says.
struct ErrorCase {
  const char* name;
  int error;
  ErrorKind kind;
};

inline void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class ProvenRefusal : public testing::TestWithParam<ErrorCase> {};
