// The program on a scripted system: a chosen seed, and failures at chosen write-outs and reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "square_matrix.h"
#include "transcript.h"

namespace {

const std::string kScriptedProgram = MATRIX_REPORT_SCRIPTED_PROGRAM;

/// The result line of `matrix`, found without the program's own search and product.
template <std::size_t N>
std::string ExpectedResult(const SquareMatrix<N>& matrix) {
  for (std::size_t row = 0; row < N; ++row) {
    const std::size_t column = N - 1 - row;
    if (matrix[row][column] < 0) {
      std::int64_t product = 1;
      for (const auto& line : matrix) {
        product = (product * line[column]) % (std::int64_t{1} << 32);
      }
      const auto low = static_cast<std::uint32_t>(product);
      const std::int64_t wrapped =
          low < 0x8000'0000u ? low : std::int64_t{low} - (std::int64_t{1} << 32);
      return std::to_string(wrapped) + " " + std::to_string(column + 1);
    }
  }
  return "";
}

struct Results {
  std::string h, k;
};

Results ResultsFor(std::uint64_t seed) {
  SeedGenerator(seed);
  Fill(H);
  Fill(K);
  return {ExpectedResult(H), ExpectedResult(K)};
}

/// The first seed from 1 whose results satisfy `wanted`.
std::uint64_t SeedWhere(const std::function<bool(const Results&)>& wanted) {
  constexpr std::uint64_t kSeedsTried = 100'000;
  for (std::uint64_t seed = 1; seed <= kSeedsTried; ++seed) {
    if (wanted(ResultsFor(seed))) {
      return seed;
    }
  }
  ADD_FAILURE() << "no seed up to " << kSeedsTried << " gives the results wanted";
  return 0;
}

bool NonZero(const std::string& result) {
  return !result.empty() && result[0] != '0';
}

/// Runs the scripted program with `script`; its standard input is a pipe that stays open, so a
/// run that waited for Enter would not end until the closing line is sent.
Outcome RunScripted(const std::string& script, bool sendEnter = false) {
  PipeEnds input = MakePipe();
  PipeEnds output = MakePipe();
  Child child(kScriptedProgram, input.read.Get(), output.write.Get(), {},
              {"MATRIX_REPORT_SCRIPT=" + script});
  output.write.Reset();
  if (sendEnter) {
    WriteAll(input.write.Get(), "\n");
  }
  return Finish(child, output.read);
}

TEST(ScriptedRun, WritesTheProductAndColumnOfEachMatrix) {
  const std::uint64_t seeds[] = {
      SeedWhere([](const Results& r) { return NonZero(r.h) && r.h[0] == '-'; }),
      SeedWhere([](const Results& r) { return NonZero(r.h) && r.h[0] != '-'; }),
      20261222,
  };
  for (const std::uint64_t seed : seeds) {
    const Results results = ResultsFor(seed);
    const Outcome outcome = RunScripted("seed=" + std::to_string(seed), true);
    EXPECT_EQ(outcome.exitCode, 0) << seed;
    EXPECT_EQ(outcome.output, Transcript(results.h, results.k)) << seed;
  }
}

// With an interactive output every statement is one write-out, so failing the N-th write-out
// fails the N-th statement: what came before it stands, then the report, and nothing after.
TEST(ScriptedRun, StopsAtEachFailedStatementWithItsReport) {
  const std::uint64_t seed =
      SeedWhere([](const Results& r) { return NonZero(r.h) && !r.k.empty(); });
  const Results results = ResultsFor(seed);
  const std::vector<std::pair<std::string, unsigned>> statements = {
      {std::string(kHeadingLineH), 0x02}, {results.h, 0x04},
      {std::string(kLineEnd), 0x05},      {std::string(kHeadingLineK), 0x06},
      {std::string(kLineEnd), 0x08},      {results.k, 0x04},
      {std::string(kLineEnd), 0x0A},      {std::string(kLineEnd), 0x0B},
      {std::string(kPromptLine), 0x0C},
  };
  std::string before;
  for (std::size_t failing = 1; failing <= statements.size(); ++failing) {
    const Outcome outcome = RunScripted("seed=" + std::to_string(seed) +
                                        " fail-write=" + std::to_string(failing) + ":5");
    EXPECT_EQ(outcome.exitCode, 5) << "statement " << failing;
    EXPECT_EQ(outcome.output, before + Report(5, statements[failing - 1].second))
        << "statement " << failing;
    EXPECT_EQ(outcome.errors, "");
    before += statements[failing - 1].first;
  }
}

struct FailureCase {
  const char* name;
  const char* script;
  int exitCode;
  bool transcriptFirst;
  unsigned statement;
  bool failsAfterTheWait;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class ScriptedFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ScriptedFailure, ReportsTheErrorNumber) {
  const FailureCase& c = GetParam();
  const Outcome outcome = RunScripted(c.script, c.failsAfterTheWait);
  const Results results = ResultsFor(0);
  EXPECT_EQ(outcome.exitCode, c.exitCode);
  EXPECT_EQ(outcome.output, (c.transcriptFirst ? Transcript(results.h, results.k) : "") +
                                Report(c.exitCode, c.statement));
  EXPECT_EQ(outcome.errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ScriptedFailure,
    testing::Values(
        FailureCase{"FailedRead", "fail-read=5", 5, true, 0x0D, false},
        FailureCase{"NoStandardInput", "input=none", 104, true, 0x0D, false},
        FailureCase{"NoStandardOutput", "output=none", 105, false, 0x02, false},
        FailureCase{"FailedFinalWriteOut", "output=batch fail-write=1:28", 28, false, 0x0E, true},
        FailureCase{"CodeReducedToLowEightBits", "fail-write=1:517", 5, false, 0x02, false},
        FailureCase{"CodeReducingToZeroGives255", "output=batch fail-write=1:256", 255, false, 0x0E,
                    true}),
    [](const auto& testInfo) { return testInfo.param.name; });

TEST(ScriptedRun, WritesAFileOrPipeOutInOnePiece) {
  const Results results = ResultsFor(0);
  const Outcome outcome = RunScripted("output=batch fail-write=2:5", true);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, Transcript(results.h, results.k));
}

}  // namespace
