#pragma once

namespace imaging {

// A world point in millimetres.
struct point3d {
  double x = 0, y = 0, z = 0;
  point3d() = default;
  point3d(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
  bool operator==(const point3d& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const point3d& o) const { return !(*this == o); }
};

}  // namespace imaging
