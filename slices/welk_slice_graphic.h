#pragma once
// Base of the graphic items that draw one geometric object in one slice display. It holds which
// object, which slice orientation and where the shown slice lies along the display's normal axis,
// and redraws through update_view() whenever one of these changes. Subclasses draw in the slice
// display's scene coordinates (voxel index times voxel width along the slice's two axes).

#include <QGraphicsItem>
#include <QObject>

#include "imaging/slice.h"

class welk_geometric_object;

class welk_slice_graphic : public QObject, public QGraphicsItem {
  Q_OBJECT
  Q_INTERFACES(QGraphicsItem)

 public:
  welk_slice_graphic();
  ~welk_slice_graphic() override;

  // Redraws only when the format really changes.
  virtual void set_slice_format(imaging::slice_format sf);
  // World coordinate of the shown slice along the normal axis; always redraws.
  virtual void set_slice_position(double position);
  // Voxel width along the normal axis; always redraws.
  virtual void set_slice_thickness(double thickness);
  // Stores the object (not owned) without redrawing; subclasses may rebuild here.
  virtual void set_object(welk_geometric_object* object);

  welk_geometric_object* object() const { return object_; }
  double slice_position() const { return slice_position_; }
  double slice_thickness() const { return slice_thickness_; }
  imaging::slice_format slice_format() const { return slice_format_; }

 public slots:
  // Rebuilds what the subclass draws from object, format and position and schedules a repaint.
  // Must be harmless before the item is in a scene or while no object is set.
  virtual void update_view() = 0;

 protected:
  welk_geometric_object* object_ = nullptr;
  double slice_position_ = 0.0;
  double slice_thickness_ = 1.0;
  imaging::slice_format slice_format_ = imaging::slice_format::IJ;
};
