#pragma once
// The three linked slice displays with the turning projection view in the fourth pane, which is
// kept informed of the volume, the objects and the cross-hair voxel.

#include "slices/welk_three_slice_display.h"

class welk_slice_projection;

class welk_slices_and_projection : public welk_three_slice_display {
  Q_OBJECT

 public:
  explicit welk_slices_and_projection(QWidget* parent = nullptr);
  ~welk_slices_and_projection() override;

  void update_slice_positions(unsigned i, unsigned j, unsigned k) override;
  void set_image(const imaging::view3d_base& image, double wi, double wj, double wk) override;
  void add_object(welk_geometric_object* object) override;
  void clear_objects() override;

  welk_slice_projection* projection() const { return projection_; }

 private:
  welk_slice_projection* projection_ = nullptr;
};
