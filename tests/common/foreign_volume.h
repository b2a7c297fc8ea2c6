#pragma once
// A volume that names a pixel format but is not the view3d of that type: nothing can read its
// voxels, so every view must refuse it. No file loads as one; it stands for whatever image the
// views cannot show.

#include "imaging/view3d.h"

class foreign_volume : public imaging::view3d_base {
 public:
  foreign_volume(unsigned ni, unsigned nj, unsigned nk, imaging::pixel_format f = imaging::pixel_format::uint16)
      : format_(f)
  {
    ni_ = ni;
    nj_ = nj;
    nk_ = nk;
    nplanes_ = 1;
  }
  imaging::pixel_format format() const override { return format_; }

 private:
  imaging::pixel_format format_;
};
