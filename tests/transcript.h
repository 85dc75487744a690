#pragma once

#include <string>
#include <string_view>

/// The transcript of a whole run whose result lines are `resultH` and `resultK`.
inline std::string Transcript(std::string_view resultH, std::string_view resultK) {
  std::string text = "    Source Matrix  H...\r\n";
  text.append(resultH).append("\r\n");
  text.append("    Source Matrix  K...\r\n\r\n");
  text.append(resultK).append("\r\n\r\n");
  text.append("press Enter for exit, please...\r\n");
  return text;
}

/// Whether `text` is the transcript of a whole run: the seven lines, each result a product and a
/// column of its matrix, or empty.
bool IsTranscript(const std::string& text);

/// The report line for `number` and the statement `code`, as the program writes it.
std::string Report(int number, unsigned code);
