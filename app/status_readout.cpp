/*
 * Turns one voxel into text by finding the image's pixel type at run time and reading through a
 * view of that type.
 */
#include "app/status_readout.h"

#include <QStringList>
#include <type_traits>

namespace {

template <class T> QString number_text(T v)
{
  // For example, 1234.5678 shows as 1234.57.
  if constexpr (std::is_floating_point_v<T>) return QString::number(double(v), 'g', 6);
  else return QString::number(v);
}

}  // namespace

QString voxel_value_text(const imaging::view3d_base& image, unsigned i, unsigned j, unsigned k)
{
  return imaging::visit_pixel_type(image.format(), [&](auto zero) -> QString {
    using T = decltype(zero);
    // zero only carries the pixel type; an image that is no view3d of it gives an empty text.
    const auto* typed = dynamic_cast<const imaging::view3d<T>*>(&image);
    if (!typed) return QString();
    const imaging::view3d<T>& volume = *typed;
    if (volume.nplanes() == 1) return number_text(volume(i, j, k));
    QStringList planes;
    for (unsigned p = 0; p < volume.nplanes(); ++p) planes << number_text(volume(i, j, k, p));
    return "(" + planes.join(", ") + ")";
  });
}
