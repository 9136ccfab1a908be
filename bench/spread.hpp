#pragma once
// The figures of one measurement over several rounds, printed as a JSON object of its minimum,
// median and maximum, the form the bench reports read.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kestrun::bench {

struct Spread {
  std::vector<double> values;

  // {"min": …, "median": …, "max": …} with `decimals` digits after the point.
  std::string json(int decimals) const {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    char text[160];
    std::snprintf(text, sizeof text, "{\"min\": %.*f, \"median\": %.*f, \"max\": %.*f}", decimals, sorted.front(),
                  decimals, sorted[sorted.size() / 2], decimals, sorted.back());
    return text;
  }
};

}  // namespace kestrun::bench
