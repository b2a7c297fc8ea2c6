// The 3D effects at 512³ on a brain-sized label (an ellipsoid of 1.5 M voxels, 1 mm voxels),
// end to end (worked out and written into the labels), each beside the ITK filter doing the
// same job on the same data in the same run: a binary dilation or erosion with a ball, the
// Maurer distance map thresholded, connected components relabelled by size. ITK runs on the
// whole image, as a caller hands it over; "itk_crop" runs it on the box the effect works in.
// Run on 2 cores: taskset -c 0,1 build/release/bench/bench_overlay --benchmark_filter=effect
// --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <itkBinaryBallStructuringElement.h>
#include <itkBinaryDilateImageFilter.h>
#include <itkBinaryErodeImageFilter.h>
#include <itkBinaryThresholdImageFilter.h>
#include <itkConnectedComponentImageFilter.h>
#include <itkImage.h>
#include <itkImportImageFilter.h>
#include <itkRegionOfInterestImageFilter.h>
#include <itkRelabelComponentImageFilter.h>
#include <itkSignedMaurerDistanceMapImageFilter.h>

#include <cstdint>
#include <cstring>

#include "overlay/label_effects.h"

namespace {

constexpr unsigned n = 512;
const label_effects::widths mm{1, 1, 1};

using itk_labels = itk::Image<std::uint8_t, 3>;

// The ellipsoid of label 1 (semi-axes 80, 65, 69 voxels: 1.50 M voxels) in the middle, and 300
// specks of 1 to 8 voxels around it, for the islands.
struct scene {
  imaging::label_volume labels{n, n, n};
  std::size_t label_voxels = 0;
  itk_labels::Pointer image;

  scene()
  {
    auto& v = labels.bytes();
    for (unsigned k = 0; k < n; ++k)
      for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i) {
          const double a = (double(i) - 256) / 80, b = (double(j) - 256) / 65, c = (double(k) - 256) / 69;
          if (a * a + b * b + c * c <= 1) {
            v(i, j, k) = 1;
            ++label_voxels;
          }
        }
    std::uint32_t state = 99;
    auto next = [&](unsigned range) {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) % range;
    };
    for (int s = 0; s < 300; ++s) {
      const unsigned i = 150 + next(212), j = 150 + next(212), k = 150 + next(212), len = 1 + next(8);
      if (v(i, j, k)) continue;
      for (unsigned d = 0; d < len && i + d < n; ++d) v(i + d, j, k) = 1;
    }
    image = itk_labels::New();
    itk_labels::RegionType region;
    region.SetSize({n, n, n});
    image->SetRegions(region);
    image->Allocate();
    std::memcpy(image->GetBufferPointer(), v.origin_ptr(), v.size());
  }
};

const scene& the_scene()
{
  static const scene s;
  return s;
}

// The effect worked out and written into a copy of the labels (the copy made outside the timing).
template <class F> void run_effect(benchmark::State& state, F&& effect)
{
  const scene& s = the_scene();
  std::size_t changed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    imaging::label_volume work = s.labels.deep_copy();
    state.ResumeTiming();
    const label_effects::patch p = effect(work);
    label_effects::apply(p, work);
    changed = p.changed;
    benchmark::DoNotOptimize(work.bytes().origin_ptr());
  }
  state.counters["label_voxels"] = double(s.label_voxels);
  state.counters["changed"] = double(changed);
}

void effect_margin_grow_3mm(benchmark::State& state)
{
  run_effect(state, [](const imaging::label_volume& v) { return label_effects::margin(v, 1, 3, mm); });
}
void effect_margin_shrink_3mm(benchmark::State& state)
{
  run_effect(state, [](const imaging::label_volume& v) { return label_effects::margin(v, 1, -3, mm); });
}
void effect_hollow_inside_2mm(benchmark::State& state)
{
  run_effect(state, [](const imaging::label_volume& v) {
    return label_effects::hollow(v, 1, 2, label_effects::shell_side::inside, mm);
  });
}
void effect_islands_keep_largest_6(benchmark::State& state)
{
  run_effect(state, [](const imaging::label_volume& v) { return label_effects::islands(v, 1, {}).changes; });
}
void effect_islands_keep_largest_26(benchmark::State& state)
{
  run_effect(state, [](const imaging::label_volume& v) {
    return label_effects::islands(v, 1,
                                  {label_effects::island_action::keep_largest, label_effects::connectivity::all, 1, {}})
        .changes;
  });
}
// The image: bright (150 to 165) where the ellipsoid lies moved by 10 voxels along i, the rest
// dark (0 to 15); the label made again from it by a range.
void effect_threshold_3d(benchmark::State& state)
{
  static const imaging::view3d<std::uint8_t> image = [] {
    const auto& v = the_scene().labels.bytes();
    imaging::view3d<std::uint8_t> im(n, n, n);
    const std::uint8_t* l = v.origin_ptr();
    std::uint8_t* p = im.origin_ptr();
    for (std::size_t e = 0; e < v.size(); ++e)
      p[e] = std::uint8_t((e >= 10 && l[e - 10] ? 150 : 0) + e * 2654435761u % 16);
    return im;
  }();
  run_effect(state, [](const imaging::label_volume& v) {
    return label_effects::threshold(v, image, 1, {100, 255, false, 0}).changes;
  });
}
void effect_logic_invert(benchmark::State& state)
{
  run_effect(state, [](const imaging::label_volume& v) {
    return label_effects::logic(v, 1, 2, label_effects::logic_op::invert);
  });
}

// ---- ITK ----------------------------------------------------------------------------------

// The box the margin works in: the label's and 4 voxels around it.
itk_labels::Pointer cropped(const itk_labels::Pointer& whole)
{
  const imaging::box b = label_effects::bounding_box(the_scene().labels, 1);
  using roi = itk::RegionOfInterestImageFilter<itk_labels, itk_labels>;
  auto f = roi::New();
  itk_labels::RegionType r;
  r.SetIndex({long(b.i0) - 4, long(b.j0) - 4, long(b.k0) - 4});
  r.SetSize({b.i1 - b.i0 + 9, b.j1 - b.j0 + 9, b.k1 - b.k0 + 9});
  f->SetRegionOfInterest(r);
  f->SetInput(whole);
  f->Update();
  return f->GetOutput();
}

template <bool dilate> void itk_ball(benchmark::State& state, bool crop)
{
  using ball = itk::BinaryBallStructuringElement<std::uint8_t, 3>;
  ball b;
  b.SetRadius(3);
  b.CreateStructuringElement();
  const itk_labels::Pointer input = crop ? cropped(the_scene().image) : the_scene().image;
  for (auto _ : state) {
    if constexpr (dilate) {
      auto f = itk::BinaryDilateImageFilter<itk_labels, itk_labels, ball>::New();
      f->SetInput(input);
      f->SetKernel(b);
      f->SetForegroundValue(1);
      f->Update();
      benchmark::DoNotOptimize(f->GetOutput()->GetBufferPointer());
    } else {
      auto f = itk::BinaryErodeImageFilter<itk_labels, itk_labels, ball>::New();
      f->SetInput(input);
      f->SetKernel(b);
      f->SetForegroundValue(1);
      f->Update();
      benchmark::DoNotOptimize(f->GetOutput()->GetBufferPointer());
    }
  }
}
void effect_margin_grow_3mm_itk_dilate(benchmark::State& state) { itk_ball<true>(state, false); }
void effect_margin_grow_3mm_itk_crop_dilate(benchmark::State& state) { itk_ball<true>(state, true); }
void effect_margin_shrink_3mm_itk_erode(benchmark::State& state) { itk_ball<false>(state, false); }

// Maurer's signed distance, thresholded at 3 mm: the exact Euclidean margin.
void maurer(benchmark::State& state, bool crop)
{
  const itk_labels::Pointer input = crop ? cropped(the_scene().image) : the_scene().image;
  for (auto _ : state) {
    using map = itk::SignedMaurerDistanceMapImageFilter<itk_labels, itk::Image<float, 3>>;
    auto d = map::New();
    d->SetInput(input);
    d->SetUseImageSpacing(true);
    d->SetSquaredDistance(false);
    d->SetInsideIsPositive(false);
    auto t = itk::BinaryThresholdImageFilter<itk::Image<float, 3>, itk_labels>::New();
    t->SetInput(d->GetOutput());
    t->SetUpperThreshold(3.0f);
    t->SetInsideValue(1);
    t->SetOutsideValue(0);
    t->Update();
    benchmark::DoNotOptimize(t->GetOutput()->GetBufferPointer());
  }
}
void effect_margin_grow_3mm_itk_maurer(benchmark::State& state) { maurer(state, false); }
void effect_margin_grow_3mm_itk_crop_maurer(benchmark::State& state) { maurer(state, true); }

void itk_islands(benchmark::State& state, bool fully)
{
  for (auto _ : state) {
    auto cc = itk::ConnectedComponentImageFilter<itk_labels, itk::Image<std::uint32_t, 3>>::New();
    cc->SetInput(the_scene().image);
    cc->SetFullyConnected(fully);
    auto relabel = itk::RelabelComponentImageFilter<itk::Image<std::uint32_t, 3>, itk::Image<std::uint32_t, 3>>::New();
    relabel->SetInput(cc->GetOutput());
    auto largest = itk::BinaryThresholdImageFilter<itk::Image<std::uint32_t, 3>, itk_labels>::New();
    largest->SetInput(relabel->GetOutput());
    largest->SetLowerThreshold(1);
    largest->SetUpperThreshold(1);
    largest->Update();
    benchmark::DoNotOptimize(largest->GetOutput()->GetBufferPointer());
  }
}
void effect_islands_keep_largest_6_itk(benchmark::State& state) { itk_islands(state, false); }
void effect_islands_keep_largest_26_itk(benchmark::State& state) { itk_islands(state, true); }

}  // namespace

BENCHMARK(effect_margin_grow_3mm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(effect_margin_grow_3mm_itk_dilate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(effect_margin_grow_3mm_itk_crop_dilate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(effect_margin_grow_3mm_itk_maurer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(effect_margin_grow_3mm_itk_crop_maurer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(effect_margin_shrink_3mm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(effect_margin_shrink_3mm_itk_erode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(effect_hollow_inside_2mm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(effect_islands_keep_largest_6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(effect_islands_keep_largest_6_itk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(effect_islands_keep_largest_26)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(effect_islands_keep_largest_26_itk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(effect_threshold_3d)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(effect_logic_invert)->Unit(benchmark::kMillisecond)->UseRealTime();
