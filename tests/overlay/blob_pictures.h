#pragma once
// Small label slices written as pictures, one string per row: '.' is 0, '1' .. '9' the labels
// 1 .. 9, 'X' is 255. Failures then print the whole slice.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>

#include "imaging/view2d.h"

namespace blob_test {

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

// Writes the picture into an existing view of the same size (plane 0).
inline void draw(const byte_slice& s, const QStringList& rows)
{
  for (unsigned j = 0; j < s.nj(); ++j)
    for (unsigned i = 0; i < s.ni(); ++i) s(i, j) = label_of(rows[int(j)][int(i)]);
}

// A slice of exactly the picture's size, so that any read outside it is caught.
inline byte_slice from_picture(const QStringList& rows)
{
  byte_slice s(unsigned(rows.first().size()), unsigned(rows.size()), 1);
  draw(s, rows);
  return s;
}

inline QString picture(const byte_slice& s, unsigned p = 0)
{
  QStringList rows;
  for (unsigned j = 0; j < s.nj(); ++j) {
    QString row;
    for (unsigned i = 0; i < s.ni(); ++i) row += char_of(s(i, j, p));
    rows << row;
  }
  return rows.join('\n');
}

inline QString picture(const QStringList& rows) { return rows.join('\n'); }

}  // namespace blob_test
