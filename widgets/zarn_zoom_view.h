#pragma once
// The graphics view every picture is shown in: zooms with the wheel and the "+" and "-" keys
// within fixed limits, never shrinks the picture below the size at which the whole scene fits,
// rescales with its window and saves what it shows as an image file.

#include <QGraphicsView>
#include <QString>

class QGraphicsScene;
class QKeyEvent;
class QResizeEvent;
class QWheelEvent;

class zarn_zoom_view : public QGraphicsView {
  Q_OBJECT

 public:
  // Magnification limits, in view pixels per scene unit; both bounds are allowed.
  static constexpr double min_magnification = 0.07;
  static constexpr double max_magnification = 100.0;
  // Factors of one "+" and one "-" key press.
  static constexpr double zoom_in_factor = 1.2;
  static constexpr double zoom_out_factor = 1.0 / 1.2;

  // scene is shown, not owned.
  zarn_zoom_view(QGraphicsScene* scene, QWidget* parent = nullptr);

  // Scales the view by factor unless that takes the magnification outside the limits (then
  // nothing changes). If the whole scene then lies inside the view, the view is fitted instead.
  void zoom(double factor);
  // Fits the whole scene into the view, keeping its aspect ratio; nothing without a scene.
  void unzoom();
  // Horizontal magnification: view pixels per scene unit.
  double magnification() const;

 public slots:
  // Asks for a file name and saves the view's picture there; a cancelled dialog does nothing.
  void save_screenshot();
  // Saves the view's picture to image_path, the format taken from its suffix. A failure shows a
  // warning box.
  void save_screenshot(QString image_path);

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The only places that open modal UI, so everything else runs without a user.
  QString ask_screenshot_path();
  void warn_screenshot_failed(const QString& image_path);

  // Multiplies the wheel delta; -1 makes a step away from the user zoom out.
  int wheel_direction_;
};
