// The program's job done the straightforward way, as a yardstick for bench/run: iostream, the
// standard engine and distribution drawn once an element, and std::getline for the wait.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>

namespace {

int H[45][45];
int K[90][90];

std::mt19937 generator;
std::uniform_int_distribution<int> draws(-3, 6);

template <std::size_t N>
void WriteResult(int (&matrix)[N][N]) {
  for (std::size_t row = 0; row < N; ++row) {
    const std::size_t column = N - 1 - row;
    if (matrix[row][column] < 0) {
      std::uint32_t product = 1;
      for (const auto& line : matrix) {
        product *= static_cast<std::uint32_t>(line[column]);
      }
      std::cout << static_cast<std::int32_t>(product) << ' ' << column + 1;
      return;
    }
  }
}

template <std::size_t N>
void Fill(int (&matrix)[N][N]) {
  for (auto& row : matrix) {
    for (int& element : row) {
      element = draws(generator);
    }
  }
}

}  // namespace

int main() {
  generator.seed(
      static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  std::cout << "    Source Matrix  H...\r\n";
  Fill(H);
  WriteResult(H);
  std::cout << "\r\n    Source Matrix  K...\r\n";
  Fill(K);
  std::cout << "\r\n";
  WriteResult(K);
  std::cout << "\r\n\r\npress Enter for exit, please...\r\n";
  std::string line;
  std::getline(std::cin, line);
}
