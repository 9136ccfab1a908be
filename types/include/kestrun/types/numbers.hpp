#pragma once
// Number conversions of the message model that its users apply too.

namespace kestrun::types {

// The 32-bit float nearest to `value` (IEEE 754 round to nearest, ties to even). Beyond the
// float range that is the matching infinity; a plain conversion would be undefined there.
float to_float32(double value);

}  // namespace kestrun::types
