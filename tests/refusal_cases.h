#pragma once

// Each system's reading of a fast call's errors: its test file lists the cases, and runs them
// through the test below with its own reading of its codes.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "input_wait.h"

/// What an error of a fast path's call says before any proof.
enum class ErrorKind {
  otherKind,     ///< standard input is not of the call's kind: the wait falls back
  mayBeRefusal,  ///< a refusal, where standard input's errors stay or the proof shows one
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

/// Reads `c`'s code as `System` does, where standard input's errors stay and where they may not,
/// with the system refusing the same call on its own descriptor and allowing it: a code that may
/// be a refusal is one where the errors stay, with no proof asked, and elsewhere only on proof.
template <platform::CallErrors System>
void ExpectRefusalOnlyWhereItMustBe(const ErrorCase& c) {
  for (const bool errorsStay : {true, false}) {
    for (const bool refusedOnOwn : {true, false}) {
      int proofs = 0;
      const platform::Step step = platform::Step::OfFastCall<System>(c.error, errorsStay, [&] {
        ++proofs;
        return refusedOnOwn;
      });
      const bool refused = c.kind == ErrorKind::otherKind ||
                           (c.kind == ErrorKind::mayBeRefusal && (errorsStay || refusedOnOwn));
      const std::string where = std::string(errorsStay ? "errors stay, " : "errors may go, ") +
                                (refusedOnOwn ? "refused on its own" : "allowed on its own");
      EXPECT_EQ(step.IsRefused(), refused) << where;
      EXPECT_EQ(step.Error(), refused ? 0 : c.error) << where;
      EXPECT_EQ(proofs, c.kind == ErrorKind::mayBeRefusal && !errorsStay ? 1 : 0) << where;
    }
  }
}

/// A success is no refusal, and asks for no proof.
template <platform::CallErrors System>
void ExpectNoProofOfASuccess() {
  for (const bool errorsStay : {true, false}) {
    EXPECT_TRUE(platform::Step::OfFastCall<System>(0, errorsStay, [] {
                  ADD_FAILURE() << "a success needs no proof";
                  return true;
                }).IsDone());
  }
}
