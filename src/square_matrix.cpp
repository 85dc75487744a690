#include "square_matrix.h"

#include <array>
#include <cstring>
#include <random>

SquareMatrix<kOrderH> H;
SquareMatrix<kOrderK> K;

namespace {

// One uniform draw from 0 to 10^18 - 1 holds eighteen decimal digits, each of them exactly uniform
// and independent of the others, so that one call of the distribution serves eighteen draws. They
// are taken as two blocks of nine, the number of elements that one step of a fill sets.
constexpr std::ptrdiff_t kDigitsPerBlock = 9;
constexpr std::ptrdiff_t kDigitsPerDraw = 2 * kDigitsPerBlock;
constexpr std::uint64_t kBlockSpan = 1'000'000'000;

std::mt19937_64 generator;

/// The next eighteen digits, as a number below 10^18.
std::uint64_t NextDraw() {
  std::uniform_int_distribution<std::uint64_t> draws(0, kBlockSpan * kBlockSpan - 1);
  return draws(generator);
}

/// The second block of the last draw, while it is not yet taken.
std::uint32_t spareBlock = 0;
bool hasSpareBlock = false;

/// The next block of nine digits, below 10^9: the spare one, or the first of a new draw.
std::uint32_t NextBlock() {
  if (hasSpareBlock) {
    hasSpareBlock = false;
    return spareBlock;
  }
  const std::uint64_t draw = NextDraw();
  spareBlock = static_cast<std::uint32_t>(draw % kBlockSpan);
  hasSpareBlock = true;
  return static_cast<std::uint32_t>(draw / kBlockSpan);
}

/// Three digits moved to the range of an element, side by side.
using ElementTriple = std::array<Element, 3>;

/// The elements that the three digits of each number from 0 to 999 give; as many more as a
/// fraction's ten whole bits could name, so that every index is plainly in bounds.
constexpr std::array<ElementTriple, 1024> kTriples = [] {
  std::array<ElementTriple, 1024> triples{};
  for (int number = 0; number < 1000; ++number) {
    triples[static_cast<std::size_t>(number)] = {kLeastElement + number / 100,
                                                 kLeastElement + number / 10 % 10,
                                                 kLeastElement + number % 10};
  }
  return triples;
}();

// The digits of a block come out of a fixed-point fraction, the block divided by 10^6 with 54
// bits after the point: its whole part is the first three digits, and each multiplication of what
// follows the point by 1000 makes the next three the whole part. The fraction is exact enough for
// every block below 10^9, and never overflows.
constexpr int kFractionBits = 54;
constexpr std::uint64_t kFractionScale = 18'014'398'510;  // 2^54 / 10^6, rounded up
constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << kFractionBits) - 1;
static_assert(kDigitsPerBlock == 3 * std::ssize(ElementTriple{}));

/// Sets the nine elements from `elements` on to the digits of `block`, first digit first, each
/// moved to the range -3 to 6.
void SpreadDigits(std::uint32_t block, Element* elements) {
  std::uint64_t fraction = block * kFractionScale;
  const auto takeTriple = [&fraction](Element* into) {
    std::memcpy(into, kTriples[static_cast<std::size_t>(fraction >> kFractionBits)].data(),
                sizeof(ElementTriple));
    fraction = (fraction & kFractionMask) * 1000;
  };
  takeTriple(elements);
  takeTriple(elements + 3);
  takeTriple(elements + 6);
}

/// The elements of the current block, and the next of them that Draw gives (all given: the
/// block's size).
std::array<Element, kDigitsPerBlock> pending{};
std::size_t nextPending = pending.size();

}  // namespace

void SeedGenerator(std::uint64_t seed) {
  generator.seed(seed);
  hasSpareBlock = false;
  nextPending = pending.size();
}

Element Draw() {
  std::size_t next = nextPending;
  if (next >= pending.size()) {
    SpreadDigits(NextBlock(), pending.data());
    next = 0;
  }
  nextPending = next + 1;
  return pending[next] - kLeastElement;
}

void FillWithDraws(std::span<Element> elements) {
  Element* next = elements.data();
  Element* const end = next + elements.size();
  // The sequence goes on where it stands: the digits Draw left, then the spare block.
  for (; nextPending < pending.size() && next != end; ++next) {
    *next = kLeastElement + Draw();
  }
  if (hasSpareBlock && end - next >= kDigitsPerBlock) {
    SpreadDigits(NextBlock(), next);
    next += kDigitsPerBlock;
  }
  for (; end - next >= kDigitsPerDraw; next += kDigitsPerDraw) {
    const std::uint64_t draw = NextDraw();
    SpreadDigits(static_cast<std::uint32_t>(draw / kBlockSpan), next);
    SpreadDigits(static_cast<std::uint32_t>(draw % kBlockSpan), next + kDigitsPerBlock);
  }
  if (end - next >= kDigitsPerBlock) {
    SpreadDigits(NextBlock(), next);
    next += kDigitsPerBlock;
  }
  for (; next != end; ++next) {
    *next = kLeastElement + Draw();
  }
}
