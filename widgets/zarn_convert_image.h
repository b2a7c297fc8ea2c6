#pragma once
// Copies a byte image view into a QImage for display. Byte values are copied unchanged; mapping
// intensities to bytes is the caller's business. The views may have any steps (slices cut along
// any axis, transposed or flipped views, interleaved or planar colour).

#include <QImage>
#include <QRgb>
#include <cstdint>
#include <vector>

#include "imaging/view2d.h"

// One plane gives a grey Format_Indexed8 image (256-entry opaque grey table, index = grey value);
// three planes give Format_RGB32 with planes 0, 1, 2 as red, green, blue. Any other plane count
// writes two error lines on std::cerr and leaves dest a null QImage. Pixel (i, j) of the view
// becomes pixel i of scan line j; an empty view gives a null image.
void zarn_convert_image(const imaging::view2d<std::uint8_t>& src_im, QImage& dest);

// Plane 0 as a Format_Indexed8 image whose colour table is colour_table, in its order and with its
// alpha. Callers keep the bytes below colour_table.size().
void zarn_convert_image(const imaging::view2d<std::uint8_t>& src_im, const std::vector<QRgb>& colour_table,
                        QImage& dest);
