/*
 * Checks number formatting and rounding against tables of doubles with the exact text or value
 * expected. The tables crowd around the places where results change form: the switch to an
 * exponent, ties between two neighbours, signed zero, infinities and NaN. Several inputs look like
 * ties in decimal but are not in binary, and there the stored double decides.
 */
#include "kinemora/number_format.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

namespace kinemora {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Expected strings are Python 3.11's own output for the same doubles.
TEST(NumberFormat, ShortestRepr) {
  // The plain form holds from 0.0001 up to just under 1e+16: 9999999999999998.0 is written out,
  // while 1e+16 and 1e-05 take an exponent. Zero keeps its sign and NaN drops it. The smallest and
  // the largest finite double are among the cases.
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e+16, "1e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1000000000000000.0, "1000000000000000.0"},
      {1.2345678901234568e+17, "1.2345678901234568e+17"},
      {1e+22, "1e+22"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {3.0, "3.0"},
      {100.0, "100.0"},
      {-1234.5678, "-1234.5678"},
      {0.30000000000000004, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1.5e-07, "1.5e-07"},
      {5e-324, "5e-324"},
      {1.7976931348623157e+308, "1.7976931348623157e+308"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNaN, "nan"},
      {-kNaN, "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortest_repr(c.x), c.text) << c.text;
}

// The same digits less a whole number's ".0", and only that.
TEST(NumberFormat, ShortestNumberDropsOnlyAWholeNumbersPoint) {
  // An exponent form such as "1e+16" has no ".0" to drop, and the zeros of "100" stay because they
  // carry value.
  const struct {
    double x;
    const char* text;
  } cases[] = {{3.0, "3"}, {-0.0, "-0"}, {100.0, "100"}, {-2.0943951023931953, "-2.0943951023931953"},
               {1e+16, "1e+16"}, {0.1, "0.1"}, {kInf, "inf"}};
  for (const auto& c : cases) EXPECT_EQ(shortest_number(c.x), c.text) << c.text;
}

TEST(NumberFormat, GeneralFormat) {
  // An exponent is used when the decimal exponent is below -4 or reaches the precision. At
  // precision 6, 100000 has exponent 5 and stays plain, while 1000000 has 6 and becomes "1e+06";
  // at precision 10, 1234567 stays plain. Trailing zeros are dropped.
  const struct {
    double x;
    int precision;
    const char* text;
  } cases[] = {
      {0.123456789, 6, "0.123457"},
      {1000000.0, 6, "1e+06"},
      {100000.0, 6, "100000"},
      {1e-05, 6, "1e-05"},
      {0.0001, 6, "0.0001"},
      {0.000123456789, 6, "0.000123457"},
      {-0.0, 6, "-0"},
      {1.234e-05, 6, "1.234e-05"},
      {1.2345678e-07, 6, "1.23457e-07"},
      {16.0, 6, "16"},
      {1000.0, 6, "1000"},
      {123456.5, 6, "123456"},  // exact tie to even
      {2.675, 3, "2.67"},       // the double is below 2.675
      {1e+100, 6, "1e+100"},
      {5.88396e-06, 6, "5.88396e-06"},
      {2.5, 0, "2"},  // precision 0 acts as 1
      {1.5, 1, "2"},
      {1234567.0, 10, "1234567"},
      {0.1, 17, "0.10000000000000001"},
      {kInf, 6, "inf"},
      {-kNaN, 6, "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_general(c.x, c.precision), c.text) << c.text;
  EXPECT_EQ(format_general(0.15), "0.15");  // default precision 6
  EXPECT_THROW(format_general(1.0, -1), std::invalid_argument);
}

TEST(NumberFormat, FixedFormatAndRoundHalfEven) {
  // 0.125 and 0.375 are exact in binary, so both are true ties and go to the even digit, 0.12 and
  // 0.38. The double for 2.675 lies just below it and gives 2.67. A negative that rounds to zero
  // keeps its sign.
  const struct {
    double x;
    int digits;
    const char* text;
  } fixed[] = {
      {0.125, 2, "0.12"},  {0.375, 2, "0.38"}, {-0.001, 2, "-0.00"}, {2.675, 2, "2.67"},
      {0.5, 0, "0"},       {1.5, 0, "2"},      {2.5, 0, "2"},        {71.4, 0, "71"},
      {-0.0, 3, "-0.000"}, {1e+20, 1, "100000000000000000000.0"},    {1e-10, 12, "0.000000000100"},
      {kNaN, 2, "nan"},    {-kInf, 2, "-inf"},
  };
  for (const auto& c : fixed) EXPECT_EQ(format_fixed(c.x, c.digits), c.text) << c.text;
  EXPECT_THROW(format_fixed(1.0, -1), std::invalid_argument);

  // A negative ndigits rounds to the left of the point: at -1, 1234.5 becomes 1230, and the ties
  // 25 and 35 go to the even tens, 20 and 40.
  const struct {
    double x;
    int ndigits;
    double expected;
  } rounded[] = {
      {0.125, 2, 0.12},      {0.375, 2, 0.38},      {2.675, 2, 2.67},  {2.5, 0, 2.0},
      {3.5, 0, 4.0},         {1234.5, -1, 1230.0},  {1235.0, -1, 1240.0}, {25.0, -1, 20.0},
      {35.0, -1, 40.0},      {5.0, -1, 0.0},        {6.0, -1, 10.0},   {-6.0, -1, -10.0},
      {4.0, -1, 0.0},        {0.05, -1, 0.0},       {0.1234567891234, 9, 0.123456789},
      {1e+300, 2, 1e+300},   {1.7976931348623157e+308, -300, 1.79769313e+308},
  };
  for (const auto& c : rounded) EXPECT_EQ(round_half_even(c.x, c.ndigits), c.expected) << c.x << " " << c.ndigits;
  // -0.0 equals 0.0 in a comparison, so the table cannot show the sign and signbit has to.
  EXPECT_TRUE(std::signbit(round_half_even(-0.001, 2)));
  EXPECT_TRUE(std::signbit(round_half_even(-4.0, -1)));
  EXPECT_TRUE(std::isnan(round_half_even(kNaN, 2)));
  // Rounded to one leading digit the largest double would be 2e+308, which is out of range. At
  // -300, in the table above, it still fits.
  EXPECT_THROW(round_half_even(1.7976931348623157e+308, -308), std::overflow_error);
}

}  // namespace
}  // namespace kinemora
