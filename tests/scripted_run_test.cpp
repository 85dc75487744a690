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

/// The result line of a matrix, and whether the column it names holds a zero.
struct Expected {
  std::string result;
  bool columnHoldsZero = false;
};

/// What the program must write for `matrix`, found without its own search and product.
template <std::size_t N>
Expected ExpectedFor(const SquareMatrix<N>& matrix) {
  for (std::size_t row = 0; row < N; ++row) {
    const std::size_t column = N - 1 - row;
    if (matrix[row][column] < 0) {
      std::int64_t product = 1;
      bool holdsZero = false;
      for (const auto& line : matrix) {
        product = (product * line[column]) % (std::int64_t{1} << 32);
        holdsZero = holdsZero || line[column] == 0;
      }
      const auto low = static_cast<std::uint32_t>(product);
      const std::int64_t wrapped =
          low < 0x8000'0000U ? low : std::int64_t{low} - (std::int64_t{1} << 32);
      return {std::to_string(wrapped) + " " + std::to_string(column + 1), holdsZero};
    }
  }
  return {};
}

struct Results {
  std::string h, k;
  bool kColumnHoldsZero;
};

Results ResultsFor(std::uint64_t seed) {
  SeedGenerator(seed);
  Fill(H);
  Fill(K);
  const Expected h = ExpectedFor(H);
  const Expected k = ExpectedFor(K);
  return {h.result, k.result, k.columnHoldsZero};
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

/// What a scripted run wrote, and what it left of its input.
struct ScriptedOutcome : Outcome {
  std::string inputLeft;
};

/// The input of every scripted run: a line end, then what a run that waited for it leaves.
constexpr std::string_view kInput = "\nleft";
constexpr std::string_view kLeftAfterTheWait = "left";

/// Runs the scripted program with `script`; whether it waited for Enter shows in what it left of
/// its input.
ScriptedOutcome RunScripted(const std::string& script) {
  PipeEnds input = MakePipe();
  WriteAll(input.write.Get(), kInput);
  input.write.Reset();
  PipeEnds output = MakePipe();
  Child child(kScriptedProgram, input.read.Get(), output.write.Get(),
              {.environment = {"MATRIX_REPORT_SCRIPT=" + script}});
  output.write.Reset();
  ScriptedOutcome outcome{Finish(child, output.read), {}};
  outcome.inputLeft = ReadToEnd(input.read.Get());
  return outcome;
}

TEST(ScriptedRun, WritesTheProductAndColumnOfEachMatrix) {
  // A column that holds a zero gives 0 over any number of its rows: only one without a zero shows
  // that all the rows of the column were taken.
  const std::uint64_t seeds[] = {
      SeedWhere([](const Results& r) { return NonZero(r.h) && r.h[0] == '-'; }),
      SeedWhere([](const Results& r) { return NonZero(r.h) && r.h[0] != '-'; }),
      SeedWhere([](const Results& r) { return !r.k.empty() && !r.kColumnHoldsZero; }),
      // The longest product there is, eleven characters.
      SeedWhere([](const Results& r) { return r.h.starts_with("-2147483648 "); }),
      20261222,
  };
  for (const std::uint64_t seed : seeds) {
    const Results results = ResultsFor(seed);
    const ScriptedOutcome outcome = RunScripted("seed=" + std::to_string(seed));
    EXPECT_EQ(outcome.exitCode, 0) << seed;
    EXPECT_EQ(outcome.output, Transcript(results.h, results.k)) << seed;
    EXPECT_EQ(outcome.inputLeft, kLeftAfterTheWait) << seed;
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
    const ScriptedOutcome outcome = RunScripted("seed=" + std::to_string(seed) +
                                                " fail-write=" + std::to_string(failing) + ":5");
    EXPECT_EQ(outcome.exitCode, 5) << "statement " << failing;
    EXPECT_EQ(outcome.output, before + Report(5, statements[failing - 1].second))
        << "statement " << failing;
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.inputLeft, kInput) << "statement " << failing;
    before += statements[failing - 1].first;
  }
}

// A failure the real system cannot give on cue, at the statement where it stops the run.
struct FailureCase {
  const char* name;
  const char* script;
  int exitCode = 0;
  unsigned statement = 0;
  bool transcriptFirst = false;  ///< the whole transcript stands before the report
  std::string_view inputLeft = kInput;
};

/// A failure of the wait, after the whole transcript; `inputLeft` is what it leaves of the input.
FailureCase WaitFails(const char* name, const char* script, int exitCode,
                      std::string_view inputLeft = kInput) {
  return {.name = name,
          .script = script,
          .exitCode = exitCode,
          .statement = 0x0D,
          .transcriptFirst = true,
          .inputLeft = inputLeft};
}

/// A failure of a write-out, or of the start-up, before any of the transcript.
FailureCase StopsAt(unsigned statement, const char* name, const char* script, int exitCode) {
  // The final write-out fails after the wait, which has taken its line.
  const std::string_view left = statement == 0x0E ? kLeftAfterTheWait : kInput;
  return {.name = name,
          .script = script,
          .exitCode = exitCode,
          .statement = statement,
          .inputLeft = left};
}

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class ScriptedFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ScriptedFailure, ReportsTheErrorNumber) {
  const FailureCase& c = GetParam();
  const ScriptedOutcome outcome = RunScripted(c.script);
  const Results results = ResultsFor(0);
  EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.errors;
  EXPECT_EQ(outcome.output, (c.transcriptFirst ? Transcript(results.h, results.k) : "") +
                                Report(c.exitCode, c.statement));
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.inputLeft, c.inputLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ScriptedFailure,
    testing::Values(WaitFails("FailedRead", "fail-read=5", 5),
                    // The scripted look reads the line end it shows; taking it then fails.
                    WaitFails("FailedConsume", "fail-consume=5", 5, kLeftAfterTheWait),
                    WaitFails("NoStandardInput", "input=none", 104),
                    StopsAt(0x01, "FailedStartUp", "fail-start=38", 38),
                    StopsAt(0x02, "NoStandardOutput", "output=none", 105),
                    StopsAt(0x0E, "FailedFinalWriteOut", "output=batch fail-write=1:28", 28),
                    StopsAt(0x02, "CodeReducedToLowEightBits", "fail-write=1:517", 5),
                    StopsAt(0x0E, "CodeReducingToZeroGives255", "output=batch fail-write=1:256",
                            255)),
    [](const auto& testInfo) { return testInfo.param.name; });

// A file or pipe receives the transcript in one write-out at the end, however long it is: the
// longest transcripts come close to the buffer's 128 bytes, and a second write-out would fail.
TEST(ScriptedRun, WritesAFileOrPipeOutInOnePiece) {
  const std::uint64_t seed = SeedWhere(
      [](const Results& r) { return Transcript(r.h, r.k).size() > 105 && r.h[0] == '-'; });
  const Results results = ResultsFor(seed);
  const ScriptedOutcome outcome =
      RunScripted("seed=" + std::to_string(seed) + " output=batch fail-write=2:5");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
  EXPECT_EQ(outcome.output, Transcript(results.h, results.k));
  EXPECT_GT(outcome.output.size(), 105U);
  EXPECT_EQ(outcome.inputLeft, kLeftAfterTheWait);
}

}  // namespace
