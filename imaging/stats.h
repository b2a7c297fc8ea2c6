#pragma once
// Running statistics and a fixed-bin histogram.

#include <vector>

namespace imaging {

// Population statistics: mean = sum/n, variance = sum2/n - mean^2, sd = sqrt(variance) when
// positive, else 0; all three are 0 with no values.
class running_stats {
 public:
  void add(double x) { ++n_; sum_ += x; sum2_ += x * x; }
  void clear() { n_ = 0; sum_ = sum2_ = 0; }
  unsigned n() const { return n_; }
  double sum() const { return sum_; }
  double mean() const { return n_ ? sum_ / n_ : 0.0; }
  double variance() const;
  double sd() const;

 private:
  unsigned n_ = 0;
  double sum_ = 0, sum2_ = 0;
};

// n_bins equal bins over [lo, hi], the last one closed: hi always lands in it, whatever the
// rounding of the bin arithmetic. Values outside the bins (below lo, above hi, or any value when
// the span is empty) are not in counts() but are in total(); NaN is not entered at all.
class histogram {
 public:
  histogram(double lo, double hi, unsigned n_bins);
  void add(double x);
  const std::vector<unsigned>& counts() const { return counts_; }
  unsigned total() const { return total_; }

 private:
  double lo_, hi_, width_;
  std::vector<unsigned> counts_;
  unsigned total_ = 0;
};

}  // namespace imaging
