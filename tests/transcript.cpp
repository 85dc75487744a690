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

/// Reads a transcript from its start, noting where it first differs from what it must be.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  /// Takes `expected` off the front; whether it was there.
  bool Take(std::string_view expected) {
    const std::string_view rest = text_.substr(place_);
    std::size_t same = 0;
    while (same < expected.size() && same < rest.size() && rest[same] == expected[same]) {
      ++same;
    }
    if (same == expected.size()) {
      place_ += same;
      return true;
    }
    place_ += same;
    wanted_ = same < expected.size() ? Shown(expected.substr(same, 1)) : "";
    return false;
  }

  /// Takes a result line of a matrix of `order` with its line end off the front; whether it was
  /// one.
  bool TakeResult(int order) {
    const std::size_t end = text_.find("\r\n", place_);
    if (end == std::string_view::npos || !IsResult(text_.substr(place_, end - place_), order)) {
      wanted_ = "a result line: a product, a space and a column from 1 to " + std::to_string(order);
      return false;
    }
    place_ = end + 2;
    return true;
  }

  /// Whether all of it has been taken.
  bool AtEnd() {
    wanted_ = "the end";
    return place_ == text_.size();
  }

  /// Where and how the transcript differs.
  std::string Difference() const {
    const std::string_view found = text_.substr(place_, 24);
    return "differs at byte " + std::to_string(place_) + ": expected " + wanted_ + ", found " +
           (found.empty() ? std::string("the end") : Shown(found)) + " in " + Shown(text_);
  }

 private:
  /// `bytes` as a C string literal, CR, LF and other control bytes escaped.
  static std::string Shown(std::string_view bytes) {
    std::string shown = "\"";
    for (const char byte : bytes) {
      if (byte == '\r') {
        shown += "\\r";
      } else if (byte == '\n') {
        shown += "\\n";
      } else if (byte == '"' || byte == '\\') {
        shown += '\\';
        shown += byte;
      } else if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) {
        char escaped[8];
        (void)std::snprintf(escaped, sizeof escaped, "\\x%02X",
                            static_cast<unsigned char>(byte));  // four characters: it fits
        shown += escaped;
      } else {
        shown += byte;
      }
    }
    return shown + "\"";
  }

  std::string_view text_;
  std::size_t place_ = 0;
  std::string wanted_;
};

}  // namespace

testing::AssertionResult IsTranscript(const std::string& transcript) {
  Reader reader(transcript);
  if (reader.Take(kHeadingLineH) && reader.TakeResult(45) && reader.Take(kHeadingLineK) &&
      reader.Take(kLineEnd) && reader.TakeResult(90) && reader.Take(kLineEnd) &&
      reader.Take(kPromptLine) && reader.AtEnd()) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "not a transcript: " << reader.Difference();
}

std::string Report(int number, unsigned code) {
  char line[40];
  (void)std::snprintf(line, sizeof line, "Runtime error %3d at %08X\r\n", number,
                      code);  // 31 characters: it fits
  return line;
}
