#pragma once
// Helpers shared by the editor tests: label pictures drawn into overlay slices, console capture,
// a closer for modal message boxes, and small volume files written by hand.

#include <QApplication>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/console_tee.h"
#include "common/label_pictures.h"
#include "imaging/point3d.h"
#include "imaging/slice.h"
#include "imaging/view2d.h"
#include "imaging/view3d.h"
#include "overlay/welk_overlay_slice_graphic.h"

namespace editor_test {

// A press and release of button on an overlay slice graphic at a world point, as its scene
// delivers them: the graphic shows the slice through the point first. Formats without reversed
// axes only.
inline void click_graphic(welk_overlay_slice_graphic* g, const imaging::point3d& p,
                          Qt::MouseButton button = Qt::LeftButton)
{
  const imaging::along_slice<double> s = *imaging::to_slice_order<double>(g->slice_format(), {p.x, p.y, p.z});
  g->set_slice_position(s.normal);
  const QPointF at(s.column, s.row);
  for (const QEvent::Type type : {QEvent::GraphicsSceneMousePress, QEvent::GraphicsSceneMouseRelease}) {
    QGraphicsSceneMouseEvent e(type);
    e.setScenePos(at);
    e.setPos(g->mapFromScene(at));
    e.setButton(button);
    e.setButtons(type == QEvent::GraphicsSceneMousePress ? button : Qt::NoButton);
    g->scene()->sendEvent(g, &e);
  }
}

using byte = std::uint8_t;
using volume = imaging::view3d<byte>;
using label_pictures::byte_slice;

using label_pictures::draw;
using label_pictures::picture;

// Voxel (i, j, k) of a slice pixel (column, row) on plane `plane`.
inline void voxel_of(imaging::slice_format sf, unsigned column, unsigned row, unsigned plane, unsigned& i,
                     unsigned& j, unsigned& k)
{
  const std::array<unsigned, 3> v = *imaging::to_axis_order<unsigned>(sf, {column, row, plane});
  i = v[0];
  j = v[1];
  k = v[2];
}

// Counts of distinct values, non-zero voxels and the voxel sum, to compare whole volumes with
// figures known from elsewhere whatever the axis order.
struct volume_summary {
  std::size_t nonzero = 0;
  std::uint64_t sum = 0;
  int max = -1;
  int distinct = 0;
};
inline volume_summary summarise(const volume& v)
{
  volume_summary s;
  std::vector<bool> seen(256, false);
  for (unsigned k = 0; k < v.nk(); ++k)
    for (unsigned j = 0; j < v.nj(); ++j)
      for (unsigned i = 0; i < v.ni(); ++i) {
        const byte b = v(i, j, k);
        s.sum += b;
        if (b) ++s.nonzero;
        if (b > s.max) s.max = b;
        if (!seen[b]) ++s.distinct;
        seen[b] = true;
      }
  return s;
}

// Captures std::cout and std::cerr while alive (through the run's tees, so that background work
// writing meanwhile, or after, never meets a freed buffer).
class console_capture {
 public:
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }
  static QStringList lines(const std::string& text)
  {
    return QString::fromStdString(text).split('\n', Qt::SkipEmptyParts);
  }

 private:
  welk_test::stream_capture out_{welk_test::out_tee()};
  welk_test::stream_capture err_{welk_test::err_tee()};
};

// Waits for the next modal message box, notes what it shows and presses its OK button. Polls the
// active modal widget, so it works whenever the box starts its own event loop.
class box_closer : public QObject {
 public:
  box_closer()
  {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      timer_.stop();
      seen = true;
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->standardButtons();
      default_button = box->defaultButton();
      if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->click();
      else
        box->reject();
    });
    timer_.start();
  }

  bool seen = false;
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QPushButton* default_button = nullptr;

 private:
  QTimer timer_;
};

// Answers the next message box by clicking the button of this text (or rejecting it when none
// has it), noting the box's text.
class box_answerer : public QObject {
 public:
  explicit box_answerer(const QString& button_text) : button_text_(button_text)
  {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      timer_.stop();
      seen = true;
      text = box->text();
      informative = box->informativeText();
      if (box->defaultButton()) default_text = box->defaultButton()->text();
      for (QAbstractButton* b : box->buttons())
        if (b->text().remove('&') == button_text_) {
          b->click();
          return;
        }
      box->reject();
    });
    timer_.start();
  }

  bool seen = false;
  QString text, informative, default_text;

 private:
  QString button_text_;
  QTimer timer_;
};

// A MetaImage file of 16-bit unsigned voxels written by hand (header, then the raw data), with
// i running fastest.
inline bool write_uint16_mha(const QString& path, unsigned ni, unsigned nj, unsigned nk,
                             const std::vector<std::uint16_t>& values, double wi, double wj, double wk)
{
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  const QString header = QString(
                             "ObjectType = Image\n"
                             "NDims = 3\n"
                             "BinaryData = True\n"
                             "BinaryDataByteOrderMSB = False\n"
                             "CompressedData = False\n"
                             "ElementSpacing = %1 %2 %3\n"
                             "DimSize = %4 %5 %6\n"
                             "ElementType = MET_USHORT\n"
                             "ElementDataFile = LOCAL\n")
                             .arg(wi)
                             .arg(wj)
                             .arg(wk)
                             .arg(ni)
                             .arg(nj)
                             .arg(nk);
  f.write(header.toLatin1());
  std::vector<char> raw(values.size() * 2);
  for (std::size_t n = 0; n < values.size(); ++n) {
    raw[2 * n] = char(values[n] & 0xff);
    raw[2 * n + 1] = char(values[n] >> 8);
  }
  return f.write(raw.data(), qint64(raw.size())) == qint64(raw.size());
}

}  // namespace editor_test
