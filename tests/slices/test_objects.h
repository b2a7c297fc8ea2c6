#pragma once
// A small geometric object and a slice graphic that records what it is told, for the slice tests.

#include <QPainter>
#include <QTest>
#include <vector>

#include "slices/welk_geometric_object.h"
#include "slices/welk_slice_graphic.h"

namespace imaging {
// Readable failure messages for points.
inline char* toString(const point3d& p)
{
  return QTest::toString(QString("(%1, %2, %3)").arg(p.x).arg(p.y).arg(p.z));
}
}  // namespace imaging

// Remembers, for every redraw, the slice format, position and thickness it had at that moment.
class recording_graphic : public welk_slice_graphic {
  Q_OBJECT

 public:
  struct state {
    imaging::slice_format format;
    double position;
    double thickness;
    bool in_scene;
  };

  std::vector<state> redraws;

  // Counts the live graphics so that tests can see deletions.
  static int& alive()
  {
    static int n = 0;
    return n;
  }
  recording_graphic() { ++alive(); }
  ~recording_graphic() override { --alive(); }

  QRectF boundingRect() const override { return QRectF(0, 0, 1, 1); }
  void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}

 public slots:
  void update_view() override { redraws.push_back({slice_format_, slice_position_, slice_thickness_, scene() != nullptr}); }
};

// Hands out recording graphics (or none) and reports a chosen reference point.
class test_object : public welk_geometric_object {
  Q_OBJECT

 public:
  explicit test_object(imaging::point3d reference = {}, bool gives_graphics = true)
      : reference_(reference), gives_graphics_(gives_graphics)
  {
  }

  std::vector<recording_graphic*> made;  // not owned
  int projection_items_asked = 0;

  welk_slice_graphic* new_slice_graphic() override
  {
    if (!gives_graphics_) return nullptr;
    auto* g = new recording_graphic;
    g->set_object(this);
    made.push_back(g);
    return g;
  }
  welk_projection_item* new_projection_item() override
  {
    ++projection_items_asked;
    return nullptr;
  }
  imaging::point3d reference_point() const override { return reference_; }

  void change() { emit object_changed(); }
  void change_projection() { emit projection_changed(); }

 private:
  imaging::point3d reference_;
  bool gives_graphics_;
};
