#pragma once

// The rounding the program's arithmetic was designed with.

#include <cmath>

namespace tessavo::core {

// Nearest integer, halves to even (2.5 -> 2, 3.5 -> 4).
inline double round_half_even(double v) {
    // The default rounding mode rounds halves to even.
    return std::nearbyint(v);
}

inline int round_half_even_int(double v) { return static_cast<int>(std::nearbyint(v)); }

}  // namespace tessavo::core
