#pragma once
// Label algorithms on both storage widths: a table of (width, value) rows, slices of either pixel
// type drawn from pictures whose '1' stands for the row's value, and the call of a template on
// the row's pixel type.

#include <QString>
#include <QStringList>
#include <QTest>
#include <cstdint>
#include <limits>

#include "imaging/label_volume.h"
#include "imaging/view2d.h"

namespace label_widths {

using imaging::label_value;

// Rows "bytes 256", "16-bit 2035", ...: width 1 or 2 bytes a voxel and a label value. The
// values are the ends of each width and a FreeSurfer-like value between.
inline void add_rows()
{
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("value");
  for (const int width : {1, 2})
    for (const int value : {1, 255, 256, 2035, 65535})
      QTest::addRow("%s %d", width == 1 ? "bytes" : "16-bit", value) << width << value;
}

// f(T()) with T the pixel type of the width.
template <class F> void on_width(int width, F&& f)
{
  if (width == 1) f(std::uint8_t());
  else f(std::uint16_t());
}

template <class T> bool fits(label_value v) { return v <= std::numeric_limits<T>::max(); }

// A slice of the picture's size: '.' 0, '1' value, '2' .. '9' themselves.
template <class T> imaging::view2d<T> slice_of(const QStringList& rows, label_value value)
{
  imaging::view2d<T> s(unsigned(rows.first().size()), unsigned(rows.size()), 1);
  for (unsigned r = 0; r < s.nj(); ++r)
    for (unsigned c = 0; c < s.ni(); ++c) {
      const QChar ch = rows[int(r)][int(c)];
      s(c, r) = ch == '1' ? T(value) : ch >= '2' && ch <= '9' ? T(ch.unicode() - '0') : T(0);
    }
  return s;
}

// The slice as a picture: value '1', 0 '.', 2 .. 9 themselves (when not value), '+' value + 1,
// '?' anything else.
template <class T> QStringList picture_of(const imaging::view2d<T>& s, label_value value)
{
  QStringList rows;
  for (unsigned r = 0; r < s.nj(); ++r) {
    QString row;
    for (unsigned c = 0; c < s.ni(); ++c) {
      const unsigned v = s(c, r);
      row += v == value             ? QChar('1')
             : v == 0               ? QChar('.')
             : v == value + 1u      ? QChar('+')
             : v >= 2 && v <= 9     ? QChar('0' + v)
                                    : QChar('?');
    }
    rows << row;
  }
  return rows;
}

}  // namespace label_widths
