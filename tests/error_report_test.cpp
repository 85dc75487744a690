#include "error_report.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {

std::string Text(const ErrorReport& report) {
  return {report.begin(), report.end()};
}

class ErrorReportTest : public testing::TestWithParam<std::tuple<int, std::uint32_t, const char*>> {
};

TEST_P(ErrorReportTest, PlacesTheNumberAndTheStatementCode) {
  const auto& [number, code, expected] = GetParam();
  EXPECT_EQ(Text(FormatErrorReport(number, code)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Digits, ErrorReportTest,
    testing::Values(std::tuple{5, 0x0Du, "Runtime error   5 at 0000000D\r\n"},
                    std::tuple{28, 0x02u, "Runtime error  28 at 00000002\r\n"},
                    std::tuple{105, 0xABCDEF12u, "Runtime error 105 at ABCDEF12\r\n"},
                    std::tuple{255, 0x0Eu, "Runtime error 255 at 0000000E\r\n"}),
    [](const auto& testInfo) {
      return "Number" + std::to_string(std::get<0>(testInfo.param)) + "Statement" +
             std::to_string(std::get<1>(testInfo.param));
    });

TEST(ErrorNumber, KeepsTheLowEightBitsAndNeverZero) {
  EXPECT_EQ(ErrorNumber(28), 28);
  EXPECT_EQ(ErrorNumber(255), 255);
  EXPECT_EQ(ErrorNumber(0x1234), 0x34);
  EXPECT_EQ(ErrorNumber(256), 255);
  EXPECT_EQ(ErrorNumber(0), 255);
}

}  // namespace
