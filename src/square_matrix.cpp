#include "square_matrix.h"

#include <random>

SquareMatrix<kOrderH> H;
SquareMatrix<kOrderK> K;

namespace {

std::mt19937 generator;
std::uniform_int_distribution<Element> draws(0, kGreatestElement - kLeastElement);

}  // namespace

void SeedGenerator(std::uint64_t seed) {
  // Both halves count, so that readings a few seconds apart give different seeds too.
  generator.seed(static_cast<std::uint32_t>(seed ^ (seed >> 32)));
}

Element Draw() {
  return draws(generator);
}
