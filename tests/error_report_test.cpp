/*
 * Checks the exact text of a runtime error line and the range of the number reported in it. The
 * parameterized cases pin the layout: the number right-aligned to three places, the code as eight
 * uppercase hex digits, then \r\n.
 */
#include "error_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Text(const ErrorReport& report) {
  return {report.begin(), report.end()};
}

struct ReportCase {
  int number;
  std::uint32_t code;
  const char* line;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case with it.
void PrintTo(const ReportCase& c, std::ostream* os) {
  *os << c.number << " at " << c.code;
}

class ErrorReportTest : public testing::TestWithParam<ReportCase> {};

TEST_P(ErrorReportTest, PlacesTheNumberAndTheStatementCode) {
  const ReportCase& c = GetParam();
  EXPECT_EQ(Text(FormatErrorReport(c.number, c.code)), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Digits, ErrorReportTest,
    testing::Values(ReportCase{5, 0x0D, "Runtime error   5 at 0000000D\r\n"},
                    ReportCase{28, 0x02, "Runtime error  28 at 00000002\r\n"},
                    ReportCase{105, 0xABCDEF12, "Runtime error 105 at ABCDEF12\r\n"},
                    ReportCase{255, 0x0E, "Runtime error 255 at 0000000E\r\n"}),
    [](const auto& testInfo) { return "Number" + std::to_string(testInfo.param.number); });

// 0x1234 keeps 0x34; 256 has zero low bits, so it becomes 255, as 0 does.
TEST(ErrorNumber, KeepsTheLowEightBitsAndNeverZero) {
  EXPECT_EQ(ErrorNumber(28), 28);
  EXPECT_EQ(ErrorNumber(255), 255);
  EXPECT_EQ(ErrorNumber(0x1234), 0x34);
  EXPECT_EQ(ErrorNumber(256), 255);
  EXPECT_EQ(ErrorNumber(0), 255);
}

}  // namespace
