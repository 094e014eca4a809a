/*
 * Checks that round_half_even_int sends ties to the even neighbour and 2.6 to the nearest integer.
 */
#include <gtest/gtest.h>

#include "core/rounding.h"

namespace tc = tessavo::core;

TEST(RoundHalfEven, Halves) {
    EXPECT_EQ(tc::round_half_even_int(2.5), 2);
    EXPECT_EQ(tc::round_half_even_int(3.5), 4);
    EXPECT_EQ(tc::round_half_even_int(-2.5), -2);
    EXPECT_EQ(tc::round_half_even_int(2.6), 3);
}
