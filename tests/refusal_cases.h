#pragma once

// The cases of each system's classification of errors: its test file lists them for the one test
// in input_wait_test.cpp.

#include <gtest/gtest.h>

#include <ostream>

/// An error that a fast path's call can give, and whether it is a refusal, that the wait reads
/// on by its fallback, rather than the input's own answer, that fails the wait.
struct ErrorCase {
  const char* name;
  int error;
  bool refusal;
};

inline void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusalClassification : public testing::TestWithParam<ErrorCase> {};
