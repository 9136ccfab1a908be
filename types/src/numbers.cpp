#include "kestrun/types/numbers.hpp"

#include <cmath>
#include <limits>

namespace kestrun::types {

float to_float32(double value) {
  constexpr double float_max = std::numeric_limits<float>::max();
  // Halfway between the largest float and the next power of two: nearer values round down.
  constexpr double rounds_to_infinity = float_max + 0x1p103;
  if (std::isfinite(value) && std::fabs(value) > float_max) {
    const float magnitude = std::fabs(value) < rounds_to_infinity ? std::numeric_limits<float>::max()
                                                                  : std::numeric_limits<float>::infinity();
    return std::signbit(value) ? -magnitude : magnitude;
  }
  return static_cast<float>(value);
}

}  // namespace kestrun::types
