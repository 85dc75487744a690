#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

/// The fixed lines of a transcript, each with its line end, written out here as the tests expect
/// them rather than taken from the program.
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kHeadingLineH = "    Source Matrix  H...\r\n";
inline constexpr std::string_view kHeadingLineK = "    Source Matrix  K...\r\n";
inline constexpr std::string_view kPromptLine = "press Enter for exit, please...\r\n";

/// The transcript of a whole run whose result lines are `resultH` and `resultK`.
inline std::string Transcript(std::string_view resultH, std::string_view resultK) {
  std::string text(kHeadingLineH);
  text.append(resultH).append(kLineEnd);
  text.append(kHeadingLineK).append(kLineEnd);
  text.append(resultK).append(kLineEnd).append(kLineEnd);
  text.append(kPromptLine);
  return text;
}

/// Whether `transcript` is that of a whole run: the seven lines, each result a product and a
/// column of its matrix, or empty; else where it first differs, with CR and LF shown.
testing::AssertionResult IsTranscript(const std::string& transcript);

/// The report line for `number` and the statement `code`, as the program writes it.
std::string Report(int number, unsigned code);
