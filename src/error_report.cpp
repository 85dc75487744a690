/*
 * Turns a failed statement's error code into an exit number and a fixed-length report line,
 * patched digit by digit into a copy of a template.
 */
#include "error_report.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view kTemplate = "Runtime error     at 00000000\r\n";
constexpr std::size_t kLastNumberPlace = 16;
constexpr std::size_t kNumberPlaces = 3;
constexpr std::size_t kLastCodePlace = 28;
constexpr std::size_t kCodeDigits = 8;
constexpr int kNumberInPlaceOfZero = 255;

}  // namespace

int ErrorNumber(int errorCode) {
  const int lowBits = errorCode & 0xFF;
  // An error code of 256 has zero low bits and becomes 255.
  return lowBits == 0 ? kNumberInPlaceOfZero : lowBits;
}

ErrorReport FormatErrorReport(int errorNumber, std::uint32_t statementCode) {
  static_assert(kTemplate.size() == std::tuple_size_v<ErrorReport>);
  ErrorReport line{};
  std::copy(kTemplate.begin(), kTemplate.end(), line.begin());

  for (std::size_t digit = 0; digit < kNumberPlaces; ++digit) {
    line[kLastNumberPlace - digit] = static_cast<char>('0' + errorNumber % 10);
    errorNumber /= 10;
    // Testing after the digit is stored lets 0 print as one digit; 32 leaves the leftmost place
    // blank.
    if (errorNumber == 0) {
      break;
    }
  }

  for (std::size_t digit = 0; digit < kCodeDigits; ++digit) {
    line[kLastCodePlace - digit] = "0123456789ABCDEF"[statementCode & 0xF];
    statementCode >>= 4;
  }
  return line;
}
