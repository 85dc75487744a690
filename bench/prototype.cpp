// The program's job with the fill of the prototype that set its target, as a yardstick for
// bench/run: std::mt19937 drawn through std::uniform_int_distribution from 0 to 10^9 - 1, its
// digits taken two at a time from a table of the hundred pairs, and the transcript written with
// write(2) in one piece; the wait reads a byte at a time.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <random>
#include <string>

namespace {

std::array<std::array<int, 45>, 45> H;
std::array<std::array<int, 90>, 90> K;

std::mt19937 generator;

/// The elements of the two digits of each number below 100.
constexpr std::array<std::array<int, 2>, 100> kPairs = [] {
  std::array<std::array<int, 2>, 100> pairs{};
  for (int number = 0; number < 100; ++number) {
    pairs[static_cast<std::size_t>(number)] = {number / 10 - 3, number % 10 - 3};
  }
  return pairs;
}();

/// Fills `elements` nine at a time from one draw (their count is a multiple of nine).
void Fill(int* elements, std::size_t count) {
  std::uniform_int_distribution<std::uint32_t> draws(0, 999'999'999);
  for (int* end = elements + count; elements != end; elements += 9) {
    std::uint32_t digits = draws(generator);
    for (int pair = 0; pair < 4; ++pair) {
      const auto& two = kPairs[digits % 100];
      digits /= 100;
      elements[2 * pair] = two[0];
      elements[2 * pair + 1] = two[1];
    }
    elements[8] = static_cast<int>(digits) - 3;
  }
}

template <std::size_t N>
void AppendResult(std::array<std::array<int, N>, N>& matrix, std::string& text) {
  for (std::size_t row = 0; row < N; ++row) {
    const std::size_t column = N - 1 - row;
    if (matrix[row][column] < 0) {
      std::uint32_t product = 1;
      for (const auto& line : matrix) {
        product *= static_cast<std::uint32_t>(line[column]);
      }
      text += std::to_string(static_cast<std::int32_t>(product)) + ' ' + std::to_string(column + 1);
      return;
    }
  }
}

}  // namespace

int main() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  generator.seed(static_cast<std::uint32_t>(now.tv_nsec ^ now.tv_sec));
  std::string text = "    Source Matrix  H...\r\n";
  Fill(H[0].data(), 45 * 45);
  AppendResult(H, text);
  text += "\r\n    Source Matrix  K...\r\n\r\n";
  Fill(K[0].data(), 90 * 90);
  AppendResult(K, text);
  text += "\r\n\r\npress Enter for exit, please...\r\n";
  if (write(STDOUT_FILENO, text.data(), text.size()) < 0) {
    return 1;
  }
  for (char byte = 0; read(STDIN_FILENO, &byte, 1) == 1 && byte != '\n';) {
  }
  return 0;
}
