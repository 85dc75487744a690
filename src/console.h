#pragma once

#include <cstdint>
#include <string_view>

/// The console statements whose success is tested, each with the code that names it in an error
/// report; a code is the number of the run's step that the statement belongs to.
enum class Statement : std::uint32_t {
  startUp = 0x01,  ///< the process's start-up policy, set with the seeding
  headingH = 0x02,
  columnProduct = 0x04,  ///< the result of either matrix
  resultLineEndH = 0x05,
  headingK = 0x06,
  gapBeforeResultK = 0x08,
  resultLineEndK = 0x0A,
  gapBeforePrompt = 0x0B,
  prompt = 0x0C,
  waitForEnter = 0x0D,
  finalWriteOut = 0x0E,
};

/// The program's standard output and input, in statements. A statement is written piece by
/// piece, and its success tested once, when it ends. The first failed statement stops the
/// program with an error report, and the error number as exit code.
namespace console {

/// Sets the process's start-up policy for its console; a failure stops the program.
void Start();

/// Adds `text` to the statement being written.
void Write(std::string_view text);

/// Adds `number` in decimal to the statement being written.
void Write(std::int32_t number);

/// Ends a statement: on an interactive console its bytes are written out now.
void EndStatement(Statement statement);

/// Writes `text` and a line end as one statement.
void WriteLine(std::string_view text, Statement statement);

/// Writes a lone line end as one statement.
void WriteLineEnd(Statement statement);

/// Reads and discards standard input through the first line end, as one statement; the end of
/// input ends the wait too.
void WaitForEnter(Statement statement);

/// Writes out what is still held and ends the program with exit code 0.
[[noreturn]] void Close();

}  // namespace console
