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
  const double wi = display1_->wi(), wj = display1_->wj(), wk = display1_->wk();
  for (std::size_t n = 0; n < graphics1_.size(); ++n) {
    if (graphics1_[n]) graphics1_[n]->set_slice_position(k * wk);
    if (n < graphics2_.size() && graphics2_[n]) graphics2_[n]->set_slice_position(i * wi);
    if (n < graphics3_.size() && graphics3_[n]) graphics3_[n]->set_slice_position(j * wj);
  }
}

void welk_three_slice_display::give_image_to_displays(const imaging::view3d_base& image, double wi, double wj,
                                                      double wk)
{
  image_ = &image;
  if (!display1_) return;
  // Every display holds the new volume before any line moves: a moving line refreshes the
  // slices of the other displays at once.
  display1_->set_image(image, wi, wj, wk, slice_format::IJ);
  display2_->set_image(image, wi, wj, wk, slice_format::KJ);
  display3_->set_image(image, wi, wj, wk, slice_format::IK);
}

void welk_three_slice_display::centre_lines_and_fit()
{
  if (!display1_) return;
  reporting_ = false;
  display1_->reset_cross_hair_lines();
  display2_->reset_cross_hair_lines();
  display3_->reset_cross_hair_lines();
  reporting_ = true;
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
  objects_.push_back(object);
  welk_slice_graphic* first = object->new_slice_graphic();
  if (!first || !display1_) {
    delete first;
    return;
  }
  const double wi = display1_->wi(), wj = display1_->wj(), wk = display1_->wk();
  auto attach = [object](welk_slice_graphic* g, welk_slice_display* d, slice_format f,
                         std::vector<welk_slice_graphic*>& list, double thickness) {
    // A missing graphic keeps the three lists in step.
    list.push_back(g);
    if (!g) return;
    g->set_slice_format(f);
    d->scene()->addItem(g);
    g->set_slice_position(d->slice() * thickness);
    g->set_slice_thickness(thickness);
    // By signature, so that an object class that declares its own object_changed() is heard.
    QObject::connect(object, SIGNAL(object_changed()), g, SLOT(update_view()));
  };
  attach(first, display1_, slice_format::IJ, graphics1_, wk);
  attach(object->new_slice_graphic(), display2_, slice_format::KJ, graphics2_, wi);
  attach(object->new_slice_graphic(), display3_, slice_format::IK, graphics3_, wj);
}

void welk_three_slice_display::clear_objects()
{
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

void welk_three_slice_display::positions_from_current_slices()
{
  update_slice_positions(display2_->slice(), display3_->slice(), display1_->slice());
  report_cross_hair_voxel();
}

std::array<unsigned, 3> welk_three_slice_display::cross_hair_voxel() const
{
  if (!display1_) return {0, 0, 0};
  return {display2_->slice(), display3_->slice(), display1_->slice()};
}

void welk_three_slice_display::report_cross_hair_voxel()
{
  if (!reporting_ || !display1_) return;
  const std::array<unsigned, 3> v = cross_hair_voxel();
  if (reported_voxel_ == v) return;
  reported_voxel_ = v;
  emit cross_hair_voxel_changed(v[0], v[1], v[2]);
}

void welk_three_slice_display::cross_hair_h1_moved(double y)
{
  display3_->set_slice(index_at(y, display1_->wj()));
  display2_->h_line()->set_y(y);
  positions_from_current_slices();
}

void welk_three_slice_display::cross_hair_v1_moved(double x)
{
  display2_->set_slice(index_at(x, display1_->wi()));
  display3_->v_line()->set_x(x);
  positions_from_current_slices();
}

void welk_three_slice_display::cross_hair_h2_moved(double y)
{
  display3_->set_slice(index_at(y, display1_->wj()));
  display1_->h_line()->set_y(y);
  positions_from_current_slices();
}

void welk_three_slice_display::cross_hair_v2_moved(double x)
{
  display1_->set_slice(index_at(x, display1_->wk()));
  display3_->h_line()->set_y(x);
  positions_from_current_slices();
}

void welk_three_slice_display::cross_hair_h3_moved(double y)
{
  display1_->set_slice(index_at(y, display1_->wk()));
  display2_->v_line()->set_x(y);
  positions_from_current_slices();
}

void welk_three_slice_display::cross_hair_v3_moved(double x)
{
  display2_->set_slice(index_at(x, display1_->wi()));
  display1_->v_line()->set_x(x);
  positions_from_current_slices();
}

void welk_three_slice_display::update_crosshairs()
{
  if (!display1_) return;
  const double x = display2_->slice() * display2_->normal_width();
  const double y = display3_->slice() * display3_->normal_width();
  const double z = display1_->slice() * display1_->normal_width();
  display1_->set_cross_hair(x, y);
  display2_->set_cross_hair(z, y);
  display3_->set_cross_hair(x, z);
  positions_from_current_slices();
}

void welk_three_slice_display::set_cross_hair_point(const imaging::point3d& p)
{
  if (!display1_) return;
  const unsigned i = index_at(p.x, display1_->wi());
  display2_->set_slice(i);
  const unsigned j = index_at(p.y, display1_->wj());
  display3_->set_slice(j);
  const unsigned k = index_at(p.z, display1_->wk());
  display1_->set_slice(k);
  display1_->set_cross_hair(p.x, p.y);
  display2_->set_cross_hair(p.z, p.y);
  display3_->set_cross_hair(p.x, p.z);
  // The indices as computed, not clamped to the volume.
  update_slice_positions(i, j, k);
  report_cross_hair_voxel();
}

void welk_three_slice_display::centre_on_object(unsigned n)
{
  if (objects_.empty()) return;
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
  if (key < Qt::Key_0 || key > Qt::Key_9) {
    event->ignore();
    return;
  }
  centre_on_object(unsigned(key - Qt::Key_0));
  event->accept();
}
