#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

/// One element of a matrix.
using Element = std::int32_t;

/// A square matrix of order N, stored row after row; rows and columns are numbered from 1 to N.
template <std::size_t N>
using SquareMatrix = std::array<std::array<Element, N>, N>;

inline constexpr std::size_t kOrderH = 45;
inline constexpr std::size_t kOrderK = 90;

/// The least and the greatest value a fill gives an element.
inline constexpr Element kLeastElement = -3;
inline constexpr Element kGreatestElement = 6;

/// The program's two matrices, zero until filled.
extern SquareMatrix<kOrderH> H;
extern SquareMatrix<kOrderK> K;

/// Seeds the process's one pseudo-random generator; done once, before the first fill.
void SeedGenerator(std::uint64_t seed);

/// The next pseudo-random integer from 0 to 9, each equally likely.
Element Draw();

/// Sets each of `elements` in turn to the next draw moved to the range -3 to 6, as if each took
/// `kLeastElement + Draw()`.
void FillWithDraws(std::span<Element> elements);

/// Element (row, column), both numbered from 1.
template <std::size_t N>
Element At(const SquareMatrix<N>& matrix, std::size_t row, std::size_t column) {
  return matrix[row - 1][column - 1];
}

/// Gives every element a fresh pseudo-random value from -3 to 6, row by row, left to right.
template <std::size_t N>
void Fill(SquareMatrix<N>& matrix) {
  for (auto& row : matrix) {
    FillWithDraws(row);
  }
}

/// The column of the first negative element on the secondary diagonal, searched from the top
/// row down; nothing when none is negative.
template <std::size_t N>
std::optional<Element> FindNegativeDiagonalColumn(const SquareMatrix<N>& matrix) {
  for (std::size_t row = 1; row <= N; ++row) {
    const std::size_t column = N + 1 - row;
    if (At(matrix, row, column) < 0) {
      return static_cast<Element>(column);
    }
  }
  return std::nullopt;
}

/// The product of the top `rowCount` elements of `column`, wrapped to 32 bits.
template <std::size_t N>
Element ColumnProduct(const SquareMatrix<N>& matrix, Element column, Element rowCount) {
  // Unsigned arithmetic wraps modulo 2 to the 32nd, where signed overflow would be undefined.
  std::uint32_t product = 1;
  for (Element row = 1; row <= rowCount; ++row) {
    product *= static_cast<std::uint32_t>(
        At(matrix, static_cast<std::size_t>(row), static_cast<std::size_t>(column)));
  }
  return static_cast<Element>(product);
}
