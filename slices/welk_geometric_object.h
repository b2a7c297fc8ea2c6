#pragma once
// Something drawn over the image in the slice views and the projection view. An object says when
// it has changed and makes the graphic items that draw it in each view.

#include <QObject>

#include "imaging/point3d.h"

class welk_slice_graphic;
class welk_projection_item;

class welk_geometric_object : public QObject {
  Q_OBJECT

 public:
  welk_geometric_object();
  ~welk_geometric_object() override;

  // A new item drawing this object in one slice view, or null; the caller owns it.
  virtual welk_slice_graphic* new_slice_graphic() = 0;
  // A new item for the projection view, or null; the projection view takes ownership.
  virtual welk_projection_item* new_projection_item() = 0;
  // A world point (millimetres) that stands for the object; the cross-hairs jump there when a
  // digit key selects it.
  virtual imaging::point3d reference_point() const = 0;

 signals:
  // The content or look of the object in the slice views has changed. Concrete objects emit
  // this inherited signal; views connect to it by its signature, so a subclass that redeclares it
  // still reaches them.
  void object_changed();
  // The object's drawing in the projection view has changed (made ready in the background,
  // recoloured, or shown or hidden there): the projection view redraws, the slice views not. The
  // projection view hears only this one.
  void projection_changed();
};
