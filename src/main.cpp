/*
 * Runs the steps in a fixed order: seed, then for each of two matrices a heading, a fill and the
 * product of a column picked by its diagonal, and last a prompt and a wait. Statements pass a code
 * that the report of a failure shows.
 */
#include <string_view>

#include "console.h"
#include "platform.h"
#include "square_matrix.h"

namespace {

constexpr std::string_view kHeadingH = "    Source Matrix  H...";
constexpr std::string_view kHeadingK = "    Source Matrix  K...";
constexpr std::string_view kPrompt = "press Enter for exit, please...";

/// Writes the product of the top `rowCount` elements of `column`, a space and the column's
/// number, as one statement.
template <std::size_t N>
void WriteColumnProduct(const SquareMatrix<N>& matrix, Element column, Element rowCount) {
  console::Write(ColumnProduct(matrix, column, rowCount));
  console::Write(" ");
  console::Write(column);
  console::EndStatement(Statement::columnProduct);
}

}  // namespace

int main() {
  console::Start();
  SeedGenerator(platform::ClockReading());

  console::WriteLine(kHeadingH, Statement::headingH);
  Fill(H);
  // Without such a column no product is written, but the line end still follows.
  if (const auto column = FindNegativeDiagonalColumn(H)) {
    WriteColumnProduct(H, *column, kOrderH);
  }
  console::WriteLineEnd(Statement::resultLineEndH);

  console::WriteLine(kHeadingK, Statement::headingK);
  Fill(K);
  console::WriteLineEnd(Statement::gapBeforeResultK);
  if (const auto column = FindNegativeDiagonalColumn(K)) {
    WriteColumnProduct(K, *column, kOrderK);
  }
  console::WriteLineEnd(Statement::resultLineEndK);

  console::WriteLineEnd(Statement::gapBeforePrompt);
  console::WriteLine(kPrompt, Statement::prompt);
  console::WaitForEnter(Statement::waitForEnter);
  // Output to a file or pipe may still be held in the buffer, prompt included, until this call.
  console::Close();
}
