#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/GermanNumber.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(GermanNumber, RoundsWithACommaAndShowsADashForNoNumber) {
  struct Row {
    double value;
    int decimals;
    std::string text;
  };
  const Row rows[] = {
      // Whole numbers: halves away from zero.
      {59.94, 0, "60"},
      {59.5, 0, "60"},
      {59.49, 0, "59"},
      {0.5, 0, "1"},
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {12.34, 1, "12,3"},
      // With places, a value exactly halfway goes to the even digit.
      {7.25, 1, "7,2"},
      {7.75, 1, "7,8"},
      {0.05, 2, "0,05"},
      {0.999, 2, "1,00"},
      {1234567.891, 2, "1234567,89"},
      {7, 3, "7,000"},
      // Whatever rounds to zero shows no sign, negative zero included.
      {-0.2, 0, "0"},
      {-0.0, 0, "0"},
      {-0.0, 1, "0,0"},
      {-0.04, 1, "0,0"},
      {-0.05, 1, "-0,1"},
      {1e20, 0, "100000000000000000000"},
      // Places outside 0 to 9 are taken as the nearest of them.
      {1.25, -3, "1"},
      {0.5, 12, "0,500000000"},
      {kNaN, 0, "—"},
      {kNaN, 1, "—"},
      {kInf, 0, "—"},
      {-kInf, 2, "—"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(core::germanNumber(row.value, row.decimals), row.text)
        << row.value << " with " << row.decimals;
  }
  // The largest values keep every digit.
  const std::string huge = core::germanNumber(-1e308, 2);
  EXPECT_EQ(huge.size(), 1u + 309 + 3);
  EXPECT_EQ(huge.substr(0, 18), "-10000000000000000");
  EXPECT_EQ(huge.substr(huge.size() - 3), ",00");
}

}  // namespace
