// The figure below which the share `q` (0 to 1) of the measurements lies,
// by nearest rank; 0 for no measurements.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace benchsupport {

inline double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(q * (values.size() - 1) + 0.5))];
}

}  // namespace benchsupport
