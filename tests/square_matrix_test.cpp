#include "square_matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <random>
#include <span>
#include <vector>

namespace {

/// The range of an element, as the program's users know it, written out here rather than taken
/// from the program.
constexpr Element kLeast = -3;
constexpr Element kGreatest = 6;

// Fixture matrices with static storage, like the program's own.
SquareMatrix<kOrderH> small;
SquareMatrix<kOrderK> large;

template <std::size_t N>
void SetAll(SquareMatrix<N>& matrix, Element value) {
  for (auto& row : matrix) {
    row.fill(value);
  }
}

template <std::size_t N>
void SetDiagonal(SquareMatrix<N>& matrix, std::size_t row, Element value) {
  matrix[row - 1][N - row] = value;
}

template <std::size_t N>
void SetColumn(SquareMatrix<N>& matrix, std::size_t column, Element value) {
  for (auto& row : matrix) {
    row[column - 1] = value;
  }
}

TEST(DiagonalSearch, FirstNegativeFromTheTopWins) {
  SetAll(small, 1);
  SetDiagonal(small, 3, -1);
  SetDiagonal(small, 10, -3);
  EXPECT_EQ(FindNegativeDiagonalColumn(small), 43);

  SetDiagonal(small, 1, -2);
  EXPECT_EQ(FindNegativeDiagonalColumn(small), 45);
}

TEST(DiagonalSearch, OnlyTheBottomRowNegativeGivesColumnOne) {
  SetAll(large, 0);
  SetDiagonal(large, kOrderK, -1);
  EXPECT_EQ(FindNegativeDiagonalColumn(large), 1);
}

TEST(DiagonalSearch, NegativesOffTheDiagonalAndZerosOnItFindNothing) {
  SetAll(small, -3);
  for (std::size_t row = 1; row <= kOrderH; ++row) {
    SetDiagonal(small, row, row % 2 == 0 ? 0 : 6);
  }
  EXPECT_EQ(FindNegativeDiagonalColumn(small), std::nullopt);
}

struct ProductCase {
  const char* name;
  Element filler;      // every element of the column but one
  Element odd;         // the one, in the column's middle row
  bool inLargeMatrix;  // K instead of H
  Element expected;
};

void PrintTo(const ProductCase& c, std::ostream* os) {
  *os << c.name;
}

class ColumnProductTest : public testing::TestWithParam<ProductCase> {};

TEST_P(ColumnProductTest, WrapsToThirtyTwoBits) {
  const ProductCase& c = GetParam();
  constexpr Element kColumn = 7;
  if (c.inLargeMatrix) {
    SetAll(large, 5);
    SetColumn(large, kColumn, c.filler);
    large[kOrderK / 2][kColumn - 1] = c.odd;
    EXPECT_EQ(ColumnProduct(large, kColumn, kOrderK), c.expected);
  } else {
    SetAll(small, 5);
    SetColumn(small, kColumn, c.filler);
    small[kOrderH / 2][kColumn - 1] = c.odd;
    EXPECT_EQ(ColumnProduct(small, kColumn, kOrderH), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ColumnProductTest,
                         testing::Values(
                             // 6^44 * -3 is a multiple of 2^32: its low 32 bits are all zero.
                             ProductCase{"SixesAndMinusThree", 6, -3, false, 0},
                             ProductCase{"OnesAndMinusThree", 1, -3, false, -3},
                             ProductCase{"MinusOnesAndMinusTwo", -1, -2, true, 2},
                             ProductCase{"AZeroAnywhere", 6, 0, true, 0},
                             // 5^44 * 2 mod 2^32 = 0x820023A2, whose top bit is set.
                             ProductCase{"TopBitSetReadsNegative", 5, 2, false, -2113920094}),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST(ColumnProduct, TakesOnlyTheGivenRowsOfTheGivenColumn) {
  SetAll(small, 0);
  SetColumn(small, 2, 2);
  small[4][1] = 0;
  EXPECT_EQ(ColumnProduct(small, 2, 4), 16);
  EXPECT_EQ(ColumnProduct(small, 2, 5), 0);
}

TEST(Fill, GivesEveryValueFromMinusThreeToSixAboutEquallyOften) {
  SeedGenerator(20261222);
  Fill(large);
  std::array<int, 10> counts{};
  for (const auto& row : large) {
    for (const Element element : row) {
      ASSERT_GE(element, kLeast);
      ASSERT_LE(element, kGreatest);
      ++counts[static_cast<std::size_t>(element - kLeast)];
    }
  }
  // 8100 draws: each value about 810 times; these bounds are over six standard deviations wide.
  for (const int count : counts) {
    EXPECT_GT(count, 650);
    EXPECT_LT(count, 970);
  }
}

/// The elements that `count` draws give, from an engine of the test's own seeded with `seed`: each
/// draw is a number below 10^18 whose eighteen digits, first digit first, less 3, are elements.
std::vector<Element> ElementsOfDraws(std::uint64_t seed, std::size_t count) {
  std::mt19937_64 engine(seed);
  std::uniform_int_distribution<std::uint64_t> draws(0, 999'999'999'999'999'999);
  std::vector<Element> elements;
  while (elements.size() < count) {
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%018llu",
                                     static_cast<unsigned long long>(draws(engine)));
    EXPECT_EQ(length, 18) << "not eighteen digits";
    for (const char* digit = digits; *digit != '\0' && elements.size() < count; ++digit) {
      elements.push_back(*digit - '0' + kLeast);
    }
  }
  return elements;
}

TEST(Fill, GivesEachDrawsDigitsInOrder) {
  constexpr std::uint64_t kSeed = 1'798'000'000'123'456'789U;
  const std::vector<Element> expected =
      ElementsOfDraws(kSeed, kOrderH * kOrderH + kOrderK * kOrderK);
  SeedGenerator(kSeed);
  Fill(small);
  Fill(large);
  std::vector<Element> filled;
  for (const auto& row : small) {
    filled.insert(filled.end(), row.begin(), row.end());
  }
  for (const auto& row : large) {
    filled.insert(filled.end(), row.begin(), row.end());
  }
  EXPECT_EQ(filled, expected);
}

TEST(Draws, GiveEachDrawsDigitsInOrderOverAMillion) {
  const std::vector<Element> expected = ElementsOfDraws(20261222, 1'000'000);
  SeedGenerator(20261222);
  std::vector<Element> values(expected.size());
  FillWithDraws(values);
  std::size_t first = 0;
  while (first < values.size() && values[first] == expected[first]) {
    ++first;
  }
  EXPECT_EQ(first, values.size()) << "the first element that differs from its digit";
}

TEST(Fill, FollowsTheSeedRowByRow) {
  SeedGenerator(7);
  std::vector<Element> draws(kOrderH * kOrderH);
  std::generate(draws.begin(), draws.end(), Draw);

  SeedGenerator(7);
  Fill(small);
  for (std::size_t row = 1; row <= kOrderH; ++row) {
    for (std::size_t column = 1; column <= kOrderH; ++column) {
      ASSERT_EQ(At(small, row, column), kLeastElement + draws[(row - 1) * kOrderH + column - 1]);
    }
  }
}

/// Pearson's chi-square statistic of `counts` against counts all equal.
template <std::size_t N>
double ChiSquare(const std::array<long, N>& counts) {
  long total = 0;
  for (const long count : counts) {
    total += count;
  }
  const double expected = static_cast<double>(total) / N;
  double statistic = 0;
  for (const long count : counts) {
    statistic += (static_cast<double>(count) - expected) * (static_cast<double>(count) - expected);
  }
  return statistic / expected;
}

/// A million draws from a fixed seed, made as a fill makes them.
std::vector<Element> ManyDraws() {
  SeedGenerator(20261222);
  std::vector<Element> values(1'000'000);
  FillWithDraws(values);
  return values;
}

// The bounds are the chi-square values that equal counts exceed once in a thousand samples.
TEST(Draws, GiveTheTenValuesEquallyOften) {
  std::array<long, 10> counts{};
  for (const Element value : ManyDraws()) {
    ASSERT_GE(value, kLeast);
    ASSERT_LE(value, kGreatest);
    ++counts[static_cast<std::size_t>(value - kLeast)];
  }
  EXPECT_LT(ChiSquare(counts), 27.88);  // 9 degrees of freedom
}

TEST(Draws, GiveEachValueIndependentlyOfTheOneBefore) {
  std::array<long, 100> pairs{};
  const std::vector<Element> values = ManyDraws();
  for (std::size_t i = 1; i < values.size(); ++i) {
    ++pairs[static_cast<std::size_t>(values[i - 1] - kLeastElement) * 10 +
            static_cast<std::size_t>(values[i] - kLeastElement)];
  }
  EXPECT_LT(ChiSquare(pairs), 148.23);  // 99 degrees of freedom
}

TEST(Draws, FollowOneSequenceHoweverTheyAreTaken) {
  SeedGenerator(11);
  std::vector<Element> oneByOne(40);
  std::generate(oneByOne.begin(), oneByOne.end(), [] { return kLeastElement + Draw(); });

  SeedGenerator(11);
  std::vector<Element> mixed(40);
  mixed[0] = kLeastElement + Draw();
  mixed[1] = kLeastElement + Draw();
  FillWithDraws(std::span(mixed).subspan(2, 4));
  FillWithDraws(std::span(mixed).subspan(6, 20));
  mixed[26] = kLeastElement + Draw();
  FillWithDraws(std::span(mixed).subspan(27));
  EXPECT_EQ(mixed, oneByOne);
}

TEST(Fill, SeedsOneApartFillDifferently) {
  constexpr std::uint64_t kReading = 1'798'000'000'123'456'789U;
  SeedGenerator(kReading);
  Fill(small);
  const auto first = small;
  SeedGenerator(kReading + 1);
  Fill(small);
  EXPECT_NE(small, first);
}

}  // namespace
