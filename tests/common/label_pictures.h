#pragma once
// Label slices written as pictures, one string per row: '.' is 0, '1' .. '9' the labels 1 .. 9,
// 'X' is 255 and '?' (read back only) any other value. A failed comparison of two pictures
// names the first row that differs.

#include <QChar>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "imaging/view2d.h"

namespace label_pictures {

using byte_slice = imaging::view2d<std::uint8_t>;

inline std::uint8_t label_of(QChar c)
{
  if (c == 'X') return 255;
  if (c >= '1' && c <= '9') return std::uint8_t(c.unicode() - '0');
  return 0;
}

inline QChar char_of(std::uint8_t v)
{
  if (v == 0) return '.';
  if (v == 255) return 'X';
  if (v <= 9) return QChar('0' + v);
  return '?';
}

// Writes the picture into plane 0 of the slice with its top left at pixel (c0, r0).
inline void draw(const byte_slice& s, const QStringList& rows, unsigned c0 = 0, unsigned r0 = 0)
{
  for (int r = 0; r < rows.size(); ++r)
    for (int c = 0; c < rows[r].size(); ++c) s(c0 + unsigned(c), r0 + unsigned(r)) = label_of(rows[r][c]);
}

// A slice of exactly the picture's size, so that any read outside it is caught.
inline byte_slice from_picture(const QStringList& rows)
{
  byte_slice s(unsigned(rows.first().size()), unsigned(rows.size()), 1);
  draw(s, rows);
  return s;
}

// The w x h pixels of plane p from (c0, r0) as a picture.
inline QStringList picture(const byte_slice& s, unsigned c0, unsigned r0, unsigned w, unsigned h, unsigned p = 0)
{
  QStringList rows;
  for (unsigned r = r0; r < r0 + h; ++r) {
    QString row;
    for (unsigned c = c0; c < c0 + w; ++c) row += char_of(s(c, r, p));
    rows << row;
  }
  return rows;
}

// The whole of plane p as a picture.
inline QStringList picture(const byte_slice& s, unsigned p = 0) { return picture(s, 0, 0, s.ni(), s.nj(), p); }

}  // namespace label_pictures
