#pragma once
// Three orthogonal slice displays of one volume, linked through their cross-hair lines: each
// display's lines mark the slices shown by the other two, so dragging a line changes the slice
// of another display and moves the matching line in the third. Geometric objects get one slice
// graphic per display, kept informed of the slice their display shows; digit keys move the
// cross-hairs to an object's reference point. The voxel where the cross-hairs meet is reported
// after every move.
//
// In the voxel grid's own orientation (the default):
//   display 1: IJ, slices along k; vertical line i (display 2), horizontal line j (display 3)
//   display 2: KJ, slices along i; vertical line k (display 1), horizontal line j (display 3)
//   display 3: IK, slices along j; vertical line i (display 2), horizontal line k (display 1)
// In anatomical orientation display 1 shows the axial plane, display 2 the sagittal and display 3
// the coronal, with the formats and edge letters of imaging/orientation.h. Either way each line
// marks the slice of the display whose normal is the line's axis; an axis shown reversed is
// reversed in every display that shows it, so linked lines share their positions.

#include <QWidget>
#include <array>
#include <optional>
#include <vector>

#include "imaging/geometry.h"
#include "imaging/orientation.h"
#include "imaging/point3d.h"
#include "imaging/slice.h"
#include "imaging/view3d.h"

class QKeyEvent;
class welk_geometric_object;
class welk_slice_display;
class welk_slice_graphic;

class welk_three_slice_display : public QWidget {
  Q_OBJECT

 public:
  // With make_displays false only the empty widget is built (for subclasses that fill the fourth
  // pane themselves); otherwise the three displays and an empty button in the fourth pane.
  explicit welk_three_slice_display(QWidget* parent = nullptr, bool make_displays = true);
  ~welk_three_slice_display() override;

  // Tells every slice graphic where its display's slice lies, given the cross-hair voxel:
  // i = slice of display 2, j = slice of display 3, k = slice of display 1.
  virtual void update_slice_positions(unsigned i, unsigned j, unsigned k);
  // Shows a new volume (not owned; it must outlive its use here) with voxel widths in millimetres:
  // middle slices, lines centred, views fitted.
  virtual void set_image(const imaging::view3d_base& image, double wi, double wj, double wk);
  // Shows an object (not owned) in all three displays through graphics it makes.
  virtual void add_object(welk_geometric_object* object);
  // Forgets all objects and deletes their graphics.
  virtual void clear_objects();

  // Moves the slices and lines of all displays to world point p (millimetres).
  void set_cross_hair_point(const imaging::point3d& p);
  // Cross-hairs to the reference point of object min(n, number of objects - 1); nothing without
  // objects.
  void centre_on_object(unsigned n);

  // Anatomical orientation on or off, with its side convention. Keeps the cross-hair voxel, the
  // slices shown and the objects; only the pictures turn (and the views are fitted again).
  void set_anatomical_orientation(bool on, imaging::side_convention convention);
  bool anatomical_orientation() const { return anatomical_; }
  imaging::side_convention side_convention() const { return convention_; }
  // The geometry of the image about to be shown: its direction chooses the anatomical views from
  // the next set_image on. Identity until set.
  void set_geometry(const imaging::volume_geometry& geometry) { geometry_ = geometry; }
  // The slice format of display 1, 2 or 3 (IJ for any other number).
  imaging::slice_format format(int n) const;

  // Display 1, 2 or 3 (null for any other number or before the displays exist).
  welk_slice_display* display(int n) const;
  const imaging::view3d_base* image() const { return image_; }
  // The voxel (i, j, k) the cross-hairs meet at: the slices of displays 2, 3 and 1; zeros
  // before the displays exist.
  std::array<unsigned, 3> cross_hair_voxel() const;
  const std::vector<welk_geometric_object*>& objects() const { return objects_; }
  // The graphics in display 1, 2 or 3; entry n of each list belongs to the same object.
  const std::vector<welk_slice_graphic*>& graphics(int n) const;

 signals:
  // After each move that changes the cross-hair voxel, and once at the end of every set_image.
  void cross_hair_voxel_changed(unsigned i, unsigned j, unsigned k);

 public slots:
  void unzoom();
  // Re-places all lines from the current slices (after A or Z in a display).
  void update_crosshairs();
  void cross_hair_h1_moved(double y);
  void cross_hair_v1_moved(double x);
  void cross_hair_h2_moved(double y);
  void cross_hair_v2_moved(double x);
  void cross_hair_h3_moved(double y);
  void cross_hair_v3_moved(double x);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

  // Creates the three displays as children of this widget.
  void create_displays();
  // Splitters with displays 1 and 2 on top, display 3 and fourth_pane below, in a margin-less
  // layout; then the display and line connections.
  void lay_out(QWidget* fourth_pane);
  // The steps of set_image before and after the point where a subclass hands the volume on.
  void give_image_to_displays(const imaging::view3d_base& image, double wi, double wj, double wk);
  void centre_lines_and_fit();

  welk_slice_display* display1_ = nullptr;
  welk_slice_display* display2_ = nullptr;
  welk_slice_display* display3_ = nullptr;
  const imaging::view3d_base* image_ = nullptr;
  std::vector<welk_geometric_object*> objects_;
  std::vector<welk_slice_graphic*> graphics1_;
  std::vector<welk_slice_graphic*> graphics2_;
  std::vector<welk_slice_graphic*> graphics3_;

 private:
  // The slice under a line at position along an axis of voxel width width.
  static unsigned index_at(double position, double width);
  // The same for volume axis a (0 i, 1 j, 2 k), shown reversed or not.
  unsigned index_at(int a, bool reversed, double position) const;
  // Where a line stands for voxel index along volume axis a, shown reversed or not; and for a
  // world coordinate along it.
  double line_position(int a, bool reversed, unsigned index) const;
  double line_position(int a, bool reversed, double coordinate) const;
  // A line of display n along its columns (vertical) or rows moved to position: the display with
  // that axis as normal shows the slice under it, and the third display's line of that axis
  // follows.
  void follow_line(int n, bool vertical, double position);
  imaging::slice_frame frame(int n) const;
  // The display whose slices run along volume axis a.
  int display_along(int a) const;
  // The formats the displays should have: their own for the volume's grid, or anatomical ones.
  std::array<imaging::slice_format, 3> chosen_formats() const;
  // Gives the displays the chosen formats; false when they had them already.
  bool take_chosen_formats();
  // Gives every graphic its display's format, and the thickness of that format's normal.
  void turn_graphics();
  void show_side_letters();
  void positions_from_current_slices();
  // Emits cross_hair_voxel_changed() if the voxel differs from the one last reported.
  void report_cross_hair_voxel();

  std::optional<std::array<unsigned, 3>> reported_voxel_;
  bool reporting_ = true;  // off while set_image moves the lines through intermediate voxels
  bool following_ = true;  // off while the displays turn: the lines are placed, not followed

  std::array<imaging::slice_format, 3> formats_{imaging::slice_format::IJ, imaging::slice_format::KJ,
                                                imaging::slice_format::IK};
  bool anatomical_ = false;
  imaging::side_convention convention_ = imaging::side_convention::radiological;
  imaging::volume_geometry geometry_;
  bool graphics_turned_ = false;  // set_image gave the graphics new formats: positions follow
};
