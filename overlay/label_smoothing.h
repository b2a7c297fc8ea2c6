#pragma once
// Smoothing of one label's mask over the whole volume: median, opening, closing and Gaussian.
// Each works out a patch (label_effects.h) from the voxels as they are, reading them only. The
// label may only claim empty voxels; other labels are never changed.

#include "overlay/label_effects.h"

namespace label_smoothing {

using label_effects::patch;
using label_effects::stop_flag;
using label_effects::widths;
using imaging::label_value;
using imaging::label_volume;

enum class method {
  median,   // a voxel takes the label when more than half of the ball's voxels hold it, loses it
            // when fewer than half do (a tie keeps it as it is); the ball counts the image only
  opening,  // shrink by the radius, then grow by it: removes parts thinner than the ball
  closing,  // grow by the radius, then shrink by it: fills gaps narrower than the ball
  gaussian, // the mask blurred by a Gaussian of sigma mm; the label where it reaches 0.5
};

// size: the ball's radius in mm (median, opening, closing; a ball's voxels are those whose
// centres lie within it, Euclidean over the voxels' widths, its edge included), or the
// Gaussian's sigma in mm (cut at 3 sigma, weighed over the image only). Refused when size is not
// more than 0, when it spans more than 128 voxels along an axis, or when the label has no voxels.
patch smooth(const label_volume& v, label_value label, method m, double size, const widths& w,
             stop_flag stop = nullptr);

}  // namespace label_smoothing
