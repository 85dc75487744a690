#include "square_matrix.h"

#include <random>

SquareMatrix<kOrderH> H;
SquareMatrix<kOrderK> K;

namespace {

// One uniform draw from 0 to 10^9 - 1 holds nine decimal digits, each of them exactly uniform and
// independent of the others, so that one call of the distribution serves nine draws.
constexpr int kDigitsPerBlock = 9;
constexpr std::uint32_t kBlockSpan = 1'000'000'000;

std::mt19937 generator;
std::uniform_int_distribution<std::uint32_t> blocks(0, kBlockSpan - 1);
/// The digits of the current block not yet drawn, lowest first.
std::uint32_t block = 0;
int digitsLeft = 0;

/// Takes the lowest decimal digit off `digits`.
Element TakeDigit(std::uint32_t& digits) {
  const auto digit = static_cast<Element>(digits % 10);
  digits /= 10;
  return digit;
}

}  // namespace

void SeedGenerator(std::uint64_t seed) {
  // Both halves count, so that readings a few seconds apart give different seeds too.
  generator.seed(static_cast<std::uint32_t>(seed ^ (seed >> 32)));
  blocks.reset();
  digitsLeft = 0;
}

Element Draw() {
  if (digitsLeft == 0) {
    block = blocks(generator);
    digitsLeft = kDigitsPerBlock;
  }
  --digitsLeft;
  return TakeDigit(block);
}

void FillWithDraws(std::span<Element> elements) {
  auto next = elements.begin();
  for (; digitsLeft > 0 && next != elements.end(); ++next) {
    *next = kLeastElement + Draw();
  }
  for (; elements.end() - next >= kDigitsPerBlock; next += kDigitsPerBlock) {
    std::uint32_t digits = blocks(generator);
    for (int digit = 0; digit < kDigitsPerBlock; ++digit) {
      next[digit] = kLeastElement + TakeDigit(digits);
    }
  }
  for (; next != elements.end(); ++next) {
    *next = kLeastElement + Draw();
  }
}
