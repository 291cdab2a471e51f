/*
 * Checks how numbers become report text, through tables of inputs and exact strings: integers
 * padded to a width, reals rounded to a number of decimals, and a ratio of two integers as a
 * percentage. The tables concentrate on edges: ties, carries into a new digit, a zero divisor and
 * values near the limits of 64 bits.
 */
#include "report/number_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quiblton::report {
namespace {

TEST(IntegerText, WritesDecimalPaddedOnTheLeft) {
  struct Case {
    std::int64_t value;
    int width;
    std::string text;
  };
  // The width is a minimum that counts the sign: -5 in 4 gets two blanks, while 1234 in 3 is
  // written whole. A negative width pads nothing.
  const std::vector<Case> cases = {
      {0, 0, "0"},
      {7, 0, "7"},
      {7, 1, "7"},
      {7, 3, "  7"},
      {1234, 1, "1234"},
      {1234, 3, "1234"},
      {1234, 6, "  1234"},
      {-5, 0, "-5"},
      {-5, 4, "  -5"},
      {-1234, 2, "-1234"},
      {2147483648LL, 0, "2147483648"},
      {std::numeric_limits<std::int64_t>::max(), 1, "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), 1, "-9223372036854775808"},
      {42, -3, "42"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(integer_text(c.value, c.width), c.text) << c.value << " width " << c.width;
  }
}

// The long double literals matter: 9.995 as a double is below 9.995 and is
// rightly written 9.99.
TEST(RealText, RoundsTheEighteenDigitValueHalfUp) {
  struct Case {
    long double value;
    int width;
    int decimals;
    std::string text;
  };
  // A carry may lengthen the number, as 9.995 becoming 10.00, and padding follows rounding: "
  // -10.00" is six characters in a width of 7. A negative value that rounds to zero loses its
  // sign.
  const std::vector<Case> cases = {
      {2.01L, 1, 2, "2.01"},
      {9.995L, 1, 2, "10.00"},
      {99.995L, 1, 2, "100.00"},
      {99.9999L, 1, 2, "100.00"},
      {0.005L, 1, 2, "0.01"},
      {0.004999L, 1, 2, "0.00"},
      {0.0L, 1, 2, "0.00"},
      {0.5L, 0, 0, "1"},
      {4.5L, 2, 2, "4.50"},
      {33.333333333333333333L, 2, 2, "33.33"},
      {66.666666666666666667L, 2, 2, "66.67"},
      {1.25L, 1, 1, "1.3"},
      {12.5L, 8, 2, "   12.50"},
      {12.5L, 0, 2, "12.50"},
      {123456.789L, 1, 3, "123456.789"},
      {1e20L, 1, 2, "100000000000000000000.00"},
      {-2.5L, 1, 2, "-2.50"},
      {-9.995L, 7, 2, " -10.00"},
      {-0.001L, 1, 2, "0.00"},
      {0.000123456L, 1, 6, "0.000123"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(real_text(c.value, c.width, c.decimals), c.text)
        << static_cast<double>(c.value) << " width " << c.width << " decimals " << c.decimals;
  }
}

// A tie goes up: 1 / 32 is 3.125 percent and gives 3.13. A size of zero gives 100.00 whatever the
// count.
TEST(PercentText, IsTheExactRatioRoundedHalfUp) {
  struct Case {
    std::int64_t count2;
    std::int64_t size;
    std::string text;
  };
  constexpr std::int64_t kTwoGiB = std::int64_t{1} << 31;
  // Scaling a count this large by 100 already overflows 64 bits, so these rows fail if the ratio
  // is computed in std::int64_t.
  constexpr std::int64_t kNear62 = (std::int64_t{1} << 62) + 12345;
  const std::vector<Case> cases = {
      {1, 3, "33.33"},
      {2, 3, "66.67"},
      {3, 7, "42.86"},
      {1, 32, "3.13"},
      {1, 160, "0.63"},
      {9, 200, "4.50"},
      {0, 100, "0.00"},
      {1, 20000, "0.01"},  // exactly half of a hundredth rounds up
      {1, 20001, "0.00"},  // just below half
      {1999, 2000, "99.95"},
      {19999, 20000, "100.00"},  // 99.995 exactly
      {2000, 2000, "100.00"},
      {3, 2, "150.00"},
      {1, 0, "100.00"},
      {0, 0, "100.00"},
      {kTwoGiB, kTwoGiB + 1, "100.00"},
      {kTwoGiB / 3, kTwoGiB, "33.33"},
      {kTwoGiB + 7, kTwoGiB * 2, "50.00"},
      {kNear62 / 2, kNear62, "50.00"},
      {kNear62 - 1, kNear62, "100.00"},
      {kNear62 / 1000 * 7, kNear62, "0.70"},
      {std::numeric_limits<std::int64_t>::max(), 1, "922337203685477580700.00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_text(c.count2, c.size), c.text) << c.count2 << " / " << c.size;
  }
}

}  // namespace
}  // namespace quiblton::report
