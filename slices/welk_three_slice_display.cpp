/*
 * Keeps three slice displays, their cross-hair lines and the objects' graphics on one common
 * voxel. That voxel is not stored as such: it is read back from the slice each display shows along
 * its normal axis. A moved line sets the slice of one display and the matching line of the other,
 * while a changed slice places all the lines again; both paths end by moving the graphics and
 * reporting the voxel if it differs from the last one reported. The formats in formats_ decide
 * which volume axis each display has as column, row and normal, so they must be current before a
 * slice or position is converted.
 */
#include "slices/welk_three_slice_display.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QSplitter>
#include <algorithm>

#include "slices/slice_mapping.h"
#include "slices/welk_geometric_object.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_graphic.h"

using imaging::slice_format;

// With make_displays false a derived class has to call create_displays() and then lay_out()
// itself, which lets it choose the fourth pane.
welk_three_slice_display::welk_three_slice_display(QWidget* parent, bool make_displays) : QWidget(parent)
{
  if (!make_displays) return;
  create_displays();
  lay_out(new QPushButton(this));
}

// Graphics still present go with their displays' scenes.
welk_three_slice_display::~welk_three_slice_display() = default;

void welk_three_slice_display::create_displays()
{
  display1_ = new welk_slice_display(this);
  display2_ = new welk_slice_display(this);
  display3_ = new welk_slice_display(this);
}

// Needs the displays from create_displays(), since it both places them and connects to their
// lines.
void welk_three_slice_display::lay_out(QWidget* fourth_pane)
{
  auto* vertical = new QSplitter(Qt::Vertical, this);
  auto* top = new QSplitter(this);
  auto* bottom = new QSplitter(this);
  vertical->addWidget(top);
  vertical->addWidget(bottom);
  top->addWidget(display1_);
  top->addWidget(display2_);
  bottom->addWidget(display3_);
  bottom->addWidget(fourth_pane);
  auto* layout = new QHBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(vertical);
  setLayout(layout);

  for (auto* d : {display1_, display2_, display3_})
    connect(d, &welk_slice_display::slice_changed, this, &welk_three_slice_display::update_crosshairs);
  connect(display1_->h_line(), &zarn_h_line::line_moved, this, &welk_three_slice_display::cross_hair_h1_moved);
  connect(display1_->v_line(), &zarn_v_line::line_moved, this, &welk_three_slice_display::cross_hair_v1_moved);
  connect(display2_->h_line(), &zarn_h_line::line_moved, this, &welk_three_slice_display::cross_hair_h2_moved);
  connect(display2_->v_line(), &zarn_v_line::line_moved, this, &welk_three_slice_display::cross_hair_v2_moved);
  connect(display3_->h_line(), &zarn_h_line::line_moved, this, &welk_three_slice_display::cross_hair_h3_moved);
  connect(display3_->v_line(), &zarn_v_line::line_moved, this, &welk_three_slice_display::cross_hair_v3_moved);
}

welk_slice_display* welk_three_slice_display::display(int n) const
{
  switch (n) {
    case 1: return display1_;
    case 2: return display2_;
    case 3: return display3_;
  }
  return nullptr;
}

const std::vector<welk_slice_graphic*>& welk_three_slice_display::graphics(int n) const
{
  // Static because the method returns a reference, which must stay valid after the call for any n
  // outside 1 to 3.
  static const std::vector<welk_slice_graphic*> none;
  switch (n) {
    case 1: return graphics1_;
    case 2: return graphics2_;
    case 3: return graphics3_;
  }
  return none;
}

void welk_three_slice_display::update_slice_positions(unsigned i, unsigned j, unsigned k)
{
  if (!display1_) return;
  const double w[3] = {display1_->wi(), display1_->wj(), display1_->wk()};
  const unsigned v[3] = {i, j, k};
  // Each display's graphics lie at the cross-hair voxel along that display's normal.
  auto position = [&](int n) {
    // The normal axis picks both the voxel index and its width: index 40 on an axis with width 1.5
    // gives position 60.
    const int a = frame(n).normal;
    return v[a] * w[a];
  };
  const double p1 = position(1), p2 = position(2), p3 = position(3);
  // The lists run in step, one entry per object, with null where an object gave no graphic for
  // that display.
  for (std::size_t n = 0; n < graphics1_.size(); ++n) {
    if (graphics1_[n]) graphics1_[n]->set_slice_position(p1);
    if (n < graphics2_.size() && graphics2_[n]) graphics2_[n]->set_slice_position(p2);
    if (n < graphics3_.size() && graphics3_[n]) graphics3_[n]->set_slice_position(p3);
  }
}

void welk_three_slice_display::give_image_to_displays(const imaging::view3d_base& image, double wi, double wj,
                                                      double wk)
{
  // Only the address is kept, and later conversions read the volume's sizes through it, so the
  // image must outlive its use here.
  image_ = &image;
  if (!display1_) return;
  // A new direction may call for other anatomical views.
  graphics_turned_ = take_chosen_formats();
  // Every display holds the new volume before any line moves: a moving line refreshes the
  // slices of the other displays at once.
  display1_->set_image(image, wi, wj, wk, formats_[0]);
  display2_->set_image(image, wi, wj, wk, formats_[1]);
  display3_->set_image(image, wi, wj, wk, formats_[2]);
  // Only format and thickness change here; the positions follow in centre_lines_and_fit(), once
  // the lines have settled, which is why graphics_turned_ stays set until then.
  if (graphics_turned_) turn_graphics();
  show_side_letters();
}

void welk_three_slice_display::centre_lines_and_fit()
{
  if (!display1_) return;
  // Resetting three pairs of lines can pass through voxels that are only intermediate. Reports are
  // held back until all are placed, then one is sent at the end.
  reporting_ = false;
  display1_->reset_cross_hair_lines();
  display2_->reset_cross_hair_lines();
  display3_->reset_cross_hair_lines();
  reporting_ = true;
  if (graphics_turned_) {
    // Graphics in another format follow the slices now shown, whether or not a line moved.
    const std::array<unsigned, 3> v = cross_hair_voxel();
    update_slice_positions(v[0], v[1], v[2]);
    graphics_turned_ = false;
  }
  unzoom();
  // The same voxel of a new image may lie elsewhere in the world: always report it.
  reported_voxel_.reset();
  report_cross_hair_voxel();
}

void welk_three_slice_display::set_image(const imaging::view3d_base& image, double wi, double wj, double wk)
{
  give_image_to_displays(image, wi, wj, wk);
  centre_lines_and_fit();
}

void welk_three_slice_display::add_object(welk_geometric_object* object)
{
  if (!object) return;
  // Stored before the graphic is asked for, so an object without slice graphics can still be
  // reached by centre_on_object().
  objects_.push_back(object);
  welk_slice_graphic* first = object->new_slice_graphic();
  // The first graphic decides for all three displays: if it is null, no list gets an entry and
  // they stay equally long.
  if (!first || !display1_) {
    delete first;
    return;
  }
  const double w[3] = {display1_->wi(), display1_->wj(), display1_->wk()};
  auto attach = [object](welk_slice_graphic* g, welk_slice_display* d, slice_format f,
                         std::vector<welk_slice_graphic*>& list, double thickness) {
    // A missing graphic keeps the three lists in step.
    list.push_back(g);
    if (!g) return;
    g->set_slice_format(f);
    d->scene()->addItem(g);
    // The thickness passed in is the voxel width along this display's normal, so slice 12 with
    // width 2.5 puts the graphic at 30.
    g->set_slice_position(d->slice() * thickness);
    g->set_slice_thickness(thickness);
    // Qt drops the connection when either end is destroyed, so clear_objects() can delete the
    // graphics without disconnecting them.
    QObject::connect(object, &welk_geometric_object::object_changed, g, &welk_slice_graphic::update_view);
  };
  attach(first, display1_, formats_[0], graphics1_, w[frame(1).normal]);
  attach(object->new_slice_graphic(), display2_, formats_[1], graphics2_, w[frame(2).normal]);
  attach(object->new_slice_graphic(), display3_, formats_[2], graphics3_, w[frame(3).normal]);
}

void welk_three_slice_display::clear_objects()
{
  // The objects themselves are not deleted, only forgotten; the graphics are deleted below, and
  // each leaves its scene as it goes.
  objects_.clear();
  for (std::size_t n = 0; n < graphics1_.size(); ++n) {
    delete graphics1_[n];
    if (n < graphics2_.size()) delete graphics2_[n];
    if (n < graphics3_.size()) delete graphics3_[n];
  }
  graphics1_.clear();
  graphics2_.clear();
  graphics3_.clear();
}

unsigned welk_three_slice_display::index_at(double position, double width)
{
  return slices::nearest_index(position, width);
}

imaging::slice_frame welk_three_slice_display::frame(int n) const
{
  // The result is dereferenced without a check, so formats_ may hold only formats that
  // slice_axes() can resolve.
  return *imaging::slice_axes(format(n));
}

imaging::slice_format welk_three_slice_display::format(int n) const
{
  return n >= 1 && n <= 3 ? formats_[std::size_t(n - 1)] : slice_format::IJ;
}

// Finds the display whose slice number is the voxel index along axis a (0, 1 or 2 for i, j, k). It
// relies on the three formats having different normals.
int welk_three_slice_display::display_along(int a) const
{
  for (int n = 1; n <= 3; ++n)
    if (frame(n).normal == a) return n;
  return 1;  // not reached: the three normals differ
}

// Turns a line's scene position into a voxel index. On a reversed axis the picture starts with the
// last voxel: of 100 voxels, picture index 10 is voxel 89, and an index of 120 is first cut to 99
// and gives voxel 0.
unsigned welk_three_slice_display::index_at(int a, bool reversed, double position) const
{
  const double w[3] = {display1_->wi(), display1_->wj(), display1_->wk()};
  const unsigned index = index_at(position, w[a]);
  if (!reversed || !image_) return index;
  const unsigned n[3] = {image_->ni(), image_->nj(), image_->nk()};
  // With an empty axis the unsigned n[a] - 1 below would wrap around to a huge index.
  if (n[a] == 0) return 0;
  // The pixel under the line is limited to the picture before it names a voxel from the end.
  return n[a] - 1 - std::min(index, n[a] - 1);
}

// The way back from voxel to scene position: on a reversed axis of 100 voxels with width 2, voxel
// 89 lies at (99 - 89) * 2 = 20. The subtraction is done in double, so an index past the end gives
// a negative position instead of wrapping.
double welk_three_slice_display::line_position(int a, bool reversed, unsigned index) const
{
  const double w[3] = {display1_->wi(), display1_->wj(), display1_->wk()};
  if (!reversed || !image_) return index * w[a];
  const unsigned n[3] = {image_->ni(), image_->nj(), image_->nk()};
  return (double(n[a]) - 1.0 - index) * w[a];
}

// Mirrors a coordinate without rounding it to a voxel. With 100 voxels of width 2, 20 becomes 198
// - 20 = 178, and mirroring 178 gives 20 again, so the same formula serves both directions.
double welk_three_slice_display::line_position(int a, bool reversed, double coordinate) const
{
  if (!reversed || !image_) return coordinate;
  const double w[3] = {display1_->wi(), display1_->wj(), display1_->wk()};
  const unsigned n[3] = {image_->ni(), image_->nj(), image_->nk()};
  return (double(n[a]) - 1.0) * w[a] - coordinate;
}

void welk_three_slice_display::positions_from_current_slices()
{
  const std::array<unsigned, 3> v = cross_hair_voxel();
  update_slice_positions(v[0], v[1], v[2]);
  report_cross_hair_voxel();
}

std::array<unsigned, 3> welk_three_slice_display::cross_hair_voxel() const
{
  if (!display1_) return {0, 0, 0};
  std::array<unsigned, 3> v{};
  // Each display supplies the one index it shows along its normal; a display with normal axis 1 at
  // slice 7 sets v[1] to 7.
  for (int n = 1; n <= 3; ++n) v[std::size_t(frame(n).normal)] = display(n)->slice();
  return v;
}

void welk_three_slice_display::report_cross_hair_voxel()
{
  if (!reporting_ || !display1_) return;
  const std::array<unsigned, 3> v = cross_hair_voxel();
  // Several signals can lead here for one movement; comparing with the last report keeps listeners
  // from hearing the same voxel twice in a row.
  if (reported_voxel_ == v) return;
  reported_voxel_ = v;
  emit cross_hair_voxel_changed(v[0], v[1], v[2]);
}

// Carries one moved line over to the other two displays. A vertical line marks a place on the
// column axis, a horizontal one on the row axis. The display with that axis as its normal changes
// its slice, and the remaining one moves its own line.
void welk_three_slice_display::follow_line(int n, bool vertical, double position)
{
  // following_ is off while set_anatomical_orientation() places the lines, as the slices are
  // already right then.
  if (!display1_ || !following_) return;
  const imaging::slice_frame f = frame(n);
  const int a = vertical ? f.column : f.row;
  const bool reversed = vertical ? f.flip_column : f.flip_row;
  // Display numbers add up to 6, which gives the third one below: a line in display 1 that steers
  // display 2 leaves 6 - 1 - 2 = 3.
  const int along = display_along(a);
  display(along)->set_slice(index_at(a, reversed, position));
  // The third display shows the same axis along its columns or its rows.
  const int third = 6 - n - along;
  const imaging::slice_frame t = frame(third);
  const bool as_column = t.column == a;
  const bool third_reversed = as_column ? t.flip_column : t.flip_row;
  // The position is mirrored only when the two displays run the axis in opposite directions;
  // passing true asks for the mirroring whichever of the two is reversed.
  const double there = third_reversed == reversed ? position : line_position(a, true, position);
  if (as_column)
    display(third)->v_line()->set_x(there);
  else
    display(third)->h_line()->set_y(there);
  positions_from_current_slices();
}

void welk_three_slice_display::cross_hair_h1_moved(double y) { follow_line(1, false, y); }
void welk_three_slice_display::cross_hair_v1_moved(double x) { follow_line(1, true, x); }
void welk_three_slice_display::cross_hair_h2_moved(double y) { follow_line(2, false, y); }
void welk_three_slice_display::cross_hair_v2_moved(double x) { follow_line(2, true, x); }
void welk_three_slice_display::cross_hair_h3_moved(double y) { follow_line(3, false, y); }
void welk_three_slice_display::cross_hair_v3_moved(double x) { follow_line(3, true, x); }

void welk_three_slice_display::update_crosshairs()
{
  if (!display1_) return;
  // Every position first: each line placed moves the slices of the others.
  const std::array<unsigned, 3> v = cross_hair_voxel();
  // Computed for all three displays before the first line is placed, so they describe one voxel
  // even if the slices change on the way.
  double x[3], y[3];
  for (int n = 1; n <= 3; ++n) {
    const imaging::slice_frame f = frame(n);
    x[n - 1] = line_position(f.column, f.flip_column, v[std::size_t(f.column)]);
    y[n - 1] = line_position(f.row, f.flip_row, v[std::size_t(f.row)]);
  }
  for (int n = 1; n <= 3; ++n) display(n)->set_cross_hair(x[n - 1], y[n - 1]);
  positions_from_current_slices();
}

// The slices go to the nearest whole voxels, while the lines take the unrounded coordinates and so
// can stand between voxel centres.
void welk_three_slice_display::set_cross_hair_point(const imaging::point3d& p)
{
  if (!display1_) return;
  const double c[3] = {p.x, p.y, p.z};
  const double w[3] = {display1_->wi(), display1_->wj(), display1_->wk()};
  unsigned v[3];
  for (int a = 0; a < 3; ++a) {
    v[a] = index_at(c[a], w[a]);
    display(display_along(a))->set_slice(v[a]);
  }
  for (int n = 1; n <= 3; ++n) {
    const imaging::slice_frame f = frame(n);
    display(n)->set_cross_hair(line_position(f.column, f.flip_column, c[f.column]),
                               line_position(f.row, f.flip_row, c[f.row]));
  }
  // The indices as computed, not clamped to the volume.
  update_slice_positions(v[0], v[1], v[2]);
  report_cross_hair_voxel();
}

// ---- orientation -----------------------------------------------------------------------------

std::array<slice_format, 3> welk_three_slice_display::chosen_formats() const
{
  // These fixed formats do not depend on the volume's geometry; the anatomical ones below do, and
  // have to be chosen again when it changes.
  if (!anatomical_) return {slice_format::IJ, slice_format::KJ, slice_format::IK};
  using imaging::anatomical_plane;
  return {imaging::anatomical_format(geometry_, anatomical_plane::axial, convention_),
          imaging::anatomical_format(geometry_, anatomical_plane::sagittal, convention_),
          imaging::anatomical_format(geometry_, anatomical_plane::coronal, convention_)};
}

// Returns whether any format changed, which tells the callers that graphics and lines need turning
// too.
bool welk_three_slice_display::take_chosen_formats()
{
  const std::array<slice_format, 3> chosen = chosen_formats();
  if (chosen == formats_) return false;
  formats_ = chosen;
  return true;
}

// Expects formats_ to be the new ones already, as both format and thickness are taken from them.
// Positions are left to a later update_slice_positions().
void welk_three_slice_display::turn_graphics()
{
  if (!display1_) return;
  const double w[3] = {display1_->wi(), display1_->wj(), display1_->wk()};
  const std::vector<welk_slice_graphic*>* lists[3] = {&graphics1_, &graphics2_, &graphics3_};
  for (int n = 1; n <= 3; ++n)
    for (welk_slice_graphic* g : *lists[n - 1]) {
      if (!g) continue;
      g->set_slice_format(format(n));
      g->set_slice_thickness(w[frame(n).normal]);
    }
}

void welk_three_slice_display::show_side_letters()
{
  if (!display1_) return;
  // Displays without letters to show get four empty strings, which clears those of an earlier
  // orientation.
  for (int n = 1; n <= 3; ++n) {
    std::array<QString, 4> letters;
    const std::optional<imaging::edge_letters> e = imaging::side_letters(geometry_, format(n));
    if (anatomical_ && e)
      letters = {QString(QChar(e->left)), QString(QChar(e->right)), QString(QChar(e->top)), QString(QChar(e->bottom))};
    display(n)->set_side_letters(letters);
  }
}

void welk_three_slice_display::set_anatomical_orientation(bool on, imaging::side_convention convention)
{
  anatomical_ = on;
  convention_ = convention;
  if (!display1_) {
    take_chosen_formats();
    return;
  }
  // Has to be read before the formats change: cross_hair_voxel() assigns slices to axes through
  // formats_, and new formats would attach the old slice numbers to the wrong axes.
  const std::array<unsigned, 3> v = cross_hair_voxel();
  const bool turned = take_chosen_formats();
  // Comes before the early return because switching the orientation can change the letters while
  // the formats stay the same.
  show_side_letters();
  if (!turned) return;

  // The same voxel in the new formats: slices first, then the lines on it, without following
  // them through the voxels they pass.
  following_ = false;
  for (int n = 1; n <= 3; ++n) display(n)->show_format(format(n), v[std::size_t(frame(n).normal)]);
  turn_graphics();
  for (int n = 1; n <= 3; ++n) {
    const imaging::slice_frame f = frame(n);
    display(n)->span_cross_hair_lines(line_position(f.column, f.flip_column, v[std::size_t(f.column)]),
                                      line_position(f.row, f.flip_row, v[std::size_t(f.row)]));
  }
  following_ = true;
  // Catches up on what was skipped while following was off: the graphics move to the voxel, and it
  // is reported if it differs.
  positions_from_current_slices();
  unzoom();
}

void welk_three_slice_display::centre_on_object(unsigned n)
{
  if (objects_.empty()) return;
  // A number past the end picks the last object: with three objects, 9 becomes index 2.
  const std::size_t chosen = std::min<std::size_t>(n, objects_.size() - 1);
  set_cross_hair_point(objects_[chosen]->reference_point());
}

void welk_three_slice_display::unzoom()
{
  if (!display1_) return;
  display1_->unzoom();
  display2_->unzoom();
  display3_->unzoom();
}

void welk_three_slice_display::keyPressEvent(QKeyEvent* event)
{
  const int key = event->key();
  // Qt's digit key codes are consecutive, so this range test covers all ten. Other keys are
  // ignored, which lets the parent widget handle them.
  if (key < Qt::Key_0 || key > Qt::Key_9) {
    event->ignore();
    return;
  }
  // Key 0 stands for the first object, not the tenth.
  centre_on_object(unsigned(key - Qt::Key_0));
  event->accept();
}
