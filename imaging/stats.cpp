#include "imaging/stats.h"

#include <cmath>

namespace imaging {

double running_stats::variance() const
{
  if (!n_) return 0.0;
  double m = mean();
  return sum2_ / n_ - m * m;
}

double running_stats::sd() const
{
  double v = variance();
  return v > 0 ? std::sqrt(v) : 0.0;
}

histogram::histogram(double lo, double hi, unsigned n_bins)
    : lo_(lo), hi_(hi), width_(n_bins ? (hi - lo) / n_bins : 0.0), counts_(n_bins, 0u)
{
}

void histogram::add(double x)
{
  if (std::isnan(x)) return;
  ++total_;
  if (!(width_ > 0) || !(x >= lo_) || !(x <= hi_)) return;
  // (x - lo) / width can reach n_bins for x = hi, or just below it, by rounding.
  const double b = (x - lo_) / width_;
  const std::size_t last = counts_.size() - 1;
  ++counts_[b < double(last) ? static_cast<std::size_t>(b) : last];
}

}  // namespace imaging
