#include "transcript.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace {

/// Whether `digits` is a decimal number with no sign, no leading zero and nothing else.
bool IsPlainNumber(std::string_view digits) {
  return !digits.empty() && (digits == "0" || digits[0] != '0') &&
         digits.find_first_not_of("0123456789") == std::string_view::npos;
}

/// Whether `line` is empty, or a signed 32-bit product, a space and a column from 1 to `order`.
bool IsResult(std::string_view line, int order) {
  if (line.empty()) {
    return true;
  }
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) {
    return false;
  }
  const std::string_view product = line.substr(0, space);
  const std::string_view column = line.substr(space + 1);
  const std::string_view magnitude = product.starts_with('-') ? product.substr(1) : product;
  if (!IsPlainNumber(magnitude) || product == "-0" || !IsPlainNumber(column)) {
    return false;
  }
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(product.begin(), product.end(), value);
  int columnNumber = 0;
  std::from_chars(column.begin(), column.end(), columnNumber);
  return error == std::errc{} && end == product.end() && columnNumber >= 1 && columnNumber <= order;
}

/// Takes `expected` off the front of `text`; whether it was there.
bool Take(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) {
    return false;
  }
  text.remove_prefix(expected.size());
  return true;
}

/// Takes a result line with its line end off the front of `text`; whether it was one.
bool TakeResult(std::string_view& text, int order) {
  const std::size_t end = text.find("\r\n");
  if (end == std::string_view::npos || !IsResult(text.substr(0, end), order)) {
    return false;
  }
  text.remove_prefix(end + 2);
  return true;
}

}  // namespace

bool IsTranscript(const std::string& transcript) {
  std::string_view text = transcript;
  return Take(text, kHeadingLineH) && TakeResult(text, 45) && Take(text, kHeadingLineK) &&
         Take(text, kLineEnd) && TakeResult(text, 90) && Take(text, kLineEnd) &&
         Take(text, kPromptLine) && text.empty();
}

std::string Report(int number, unsigned code) {
  char line[40];
  std::snprintf(line, sizeof line, "Runtime error %3d at %08X\r\n", number, code);
  return line;
}
