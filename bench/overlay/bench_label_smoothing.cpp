// Smoothing at 512³ on a brain-sized label (an ellipsoid of 1.5 M voxels, 1 mm voxels), end to
// end (worked out and written into the labels), each beside the ITK filter doing the same job
// on the same data in the same run: the binary median over a 3 × 3 × 3 box (our ball of 1.8 mm
// holds that box), binary opening and closing by a ball of radius 3, a Gaussian of sigma 2 mm
// thresholded at 0.5. ITK runs on the whole image, as a caller hands it over; "itk_crop" runs it
// on the label's box and 8 voxels around it.
// Run on 2 cores: taskset -c 0,1 build/release/bench/bench_overlay --benchmark_filter=smoothing
// --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <itkBinaryBallStructuringElement.h>
#include <itkBinaryMedianImageFilter.h>
#include <itkBinaryMorphologicalClosingImageFilter.h>
#include <itkBinaryMorphologicalOpeningImageFilter.h>
#include <itkBinaryThresholdImageFilter.h>
#include <itkDiscreteGaussianImageFilter.h>
#include <itkImage.h>
#include <itkRegionOfInterestImageFilter.h>

#include <cstdint>
#include <cstring>

#include "overlay/label_smoothing.h"

namespace {

// Times four ways of smoothing one label and sets each beside an ITK filter run on the same
// voxels. A single scene, built on first use, holds the label volume, a byte-for-byte ITK copy of
// it and a crop of that copy; the benchmarks only read it. The label_smoothing runs go through one
// driver, which smooths a fresh copy and applies the resulting patch to it, while the ITK runs
// pick the whole image or the crop by a flag and build their filters anew in each iteration.
constexpr unsigned n = 512;
const label_effects::widths mm{1, 1, 1};

using itk_labels = itk::Image<std::uint8_t, 3>;

// The ellipsoid of label 1 (semi-axes 80, 65, 69 voxels: 1.50 M voxels) in the middle.
struct scene {
  imaging::label_volume labels{n, n, n};
  std::size_t label_voxels = 0;
  itk_labels::Pointer image, crop;

  scene()
  {
    auto& v = labels.bytes();
    for (unsigned k = 0; k < n; ++k)
      for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i) {
          // Each term is the offset from the centre in units of its semi-axis, so a sum of squares
          // up to 1 lies inside: i = 176 gives a = -1 and still counts, i = 175 does not.
          const double a = (double(i) - 256) / 80, b = (double(j) - 256) / 65, c = (double(k) - 256) / 69;
          if (a * a + b * b + c * c <= 1) {
            v(i, j, k) = 1;
            ++label_voxels;
          }
        }
    // The spacing stays at ITK's default of 1, which matches mm, so radii and variances mean the
    // same on both sides.
    image = itk_labels::New();
    itk_labels::RegionType region;
    region.SetSize({n, n, n});
    image->SetRegions(region);
    image->Allocate();
    // v.size() counts voxels and serves as a byte count only because a voxel here is one byte;
    // both buffers must also share the same axis order.
    std::memcpy(image->GetBufferPointer(), v.origin_ptr(), v.size());
    const imaging::box b = label_effects::bounding_box(labels, 1);
    auto f = itk::RegionOfInterestImageFilter<itk_labels, itk_labels>::New();
    itk_labels::RegionType r;
    // Along i the label spans 176 to 336, so the crop starts at 168 and is 336 - 176 + 17 = 177
    // voxels long, ending at 344. The 17 is 8 voxels on either side plus 1 because i1 is itself in
    // the box. The cast makes the subtraction signed.
    r.SetIndex({long(b.i0) - 8, long(b.j0) - 8, long(b.k0) - 8});
    r.SetSize({b.i1 - b.i0 + 17, b.j1 - b.j0 + 17, b.k1 - b.k0 + 17});
    f->SetRegionOfInterest(r);
    f->SetInput(image);
    f->Update();
    // The smart pointer keeps the cropped image alive after the filter that made it is gone.
    crop = f->GetOutput();
  }
};

const scene& the_scene()
{
  static const scene s;
  return s;
}

void ours(benchmark::State& state, label_smoothing::method m, double size)
{
  const scene& s = the_scene();
  std::size_t changed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // apply writes into the volume, so each iteration needs an unsmoothed copy; otherwise later
    // passes would time an already smoothed label. The copying is kept off the clock.
    imaging::label_volume work = s.labels.deep_copy();
    state.ResumeTiming();
    const label_effects::patch p = label_smoothing::smooth(work, 1, m, size, mm);
    label_effects::apply(p, work);
    changed = p.changed;
    benchmark::DoNotOptimize(work.bytes().origin_ptr());
  }
  state.counters["label_voxels"] = double(s.label_voxels);
  state.counters["changed"] = double(changed);
}

// The corners of a 3 × 3 × 3 box lie √3 ≈ 1.73 mm from its centre and the next voxels along an
// axis 2 mm, so a radius of 1.8 takes in just those 27 voxels.
void smoothing_median_1_8mm(benchmark::State& state) { ours(state, label_smoothing::method::median, 1.8); }
void smoothing_opening_3mm(benchmark::State& state) { ours(state, label_smoothing::method::opening, 3); }
void smoothing_closing_3mm(benchmark::State& state) { ours(state, label_smoothing::method::closing, 3); }
void smoothing_gaussian_2mm(benchmark::State& state) { ours(state, label_smoothing::method::gaussian, 2); }

const itk_labels::Pointer& input(bool crop) { return crop ? the_scene().crop : the_scene().image; }

void itk_median(benchmark::State& state, bool crop)
{
  for (auto _ : state) {
    // A filter made outside the loop would run once only: ITK skips an Update when neither input
    // nor settings have changed.
    auto f = itk::BinaryMedianImageFilter<itk_labels, itk_labels>::New();
    f->SetInput(input(crop));
    f->SetRadius(itk_labels::SizeType{{1, 1, 1}});
    f->SetForegroundValue(1);
    f->SetBackgroundValue(0);
    f->Update();
    benchmark::DoNotOptimize(f->GetOutput()->GetBufferPointer());
  }
}
void smoothing_median_1_8mm_itk(benchmark::State& state) { itk_median(state, false); }
void smoothing_median_1_8mm_itk_crop(benchmark::State& state) { itk_median(state, true); }

using ball = itk::BinaryBallStructuringElement<std::uint8_t, 3>;
template <class F> void itk_morphology(benchmark::State& state, bool crop)
{
  ball b;
  b.SetRadius(3);
  // Fills the ball from the radius, so it has to follow SetRadius. The kernel is built once,
  // outside the timed loop.
  b.CreateStructuringElement();
  for (auto _ : state) {
    auto f = F::New();
    f->SetInput(input(crop));
    f->SetKernel(b);
    f->SetForegroundValue(1);
    f->Update();
    benchmark::DoNotOptimize(f->GetOutput()->GetBufferPointer());
  }
}
using opening = itk::BinaryMorphologicalOpeningImageFilter<itk_labels, itk_labels, ball>;
using closing = itk::BinaryMorphologicalClosingImageFilter<itk_labels, itk_labels, ball>;
void smoothing_opening_3mm_itk(benchmark::State& state) { itk_morphology<opening>(state, false); }
void smoothing_opening_3mm_itk_crop(benchmark::State& state) { itk_morphology<opening>(state, true); }
void smoothing_closing_3mm_itk(benchmark::State& state) { itk_morphology<closing>(state, false); }
void smoothing_closing_3mm_itk_crop(benchmark::State& state) { itk_morphology<closing>(state, true); }

void itk_gaussian(benchmark::State& state, bool crop)
{
  using real = itk::Image<float, 3>;
  for (auto _ : state) {
    // The output is float because the blurred values lie between 0 and 1, and a byte image would
    // lose the fractions the threshold needs.
    auto g = itk::DiscreteGaussianImageFilter<itk_labels, real>::New();
    g->SetInput(input(crop));
    // ITK takes the variance, so a sigma of 2 mm becomes 4.
    g->SetVariance(4.0);
    g->SetMaximumKernelWidth(32);
    auto t = itk::BinaryThresholdImageFilter<real, itk_labels>::New();
    t->SetInput(g->GetOutput());
    // Only the lower bound is set; the upper one defaults to the largest float, so values from 0.5
    // up become 1.
    t->SetLowerThreshold(0.5f);
    t->SetInsideValue(1);
    t->SetOutsideValue(0);
    // Updating the last filter pulls the Gaussian through the pipeline, so both steps are timed.
    t->Update();
    benchmark::DoNotOptimize(t->GetOutput()->GetBufferPointer());
  }
}
void smoothing_gaussian_2mm_itk(benchmark::State& state) { itk_gaussian(state, false); }
void smoothing_gaussian_2mm_itk_crop(benchmark::State& state) { itk_gaussian(state, true); }

}  // namespace

// Wall time is what counts here, since work done on other threads would not show in the main
// thread's CPU time.
BENCHMARK(smoothing_median_1_8mm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(smoothing_median_1_8mm_itk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(smoothing_median_1_8mm_itk_crop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(smoothing_opening_3mm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(smoothing_opening_3mm_itk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(smoothing_opening_3mm_itk_crop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(smoothing_closing_3mm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(smoothing_closing_3mm_itk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(smoothing_closing_3mm_itk_crop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(smoothing_gaussian_2mm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(smoothing_gaussian_2mm_itk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(smoothing_gaussian_2mm_itk_crop)->Unit(benchmark::kMillisecond)->UseRealTime();
