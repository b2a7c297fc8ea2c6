/*
 * Gathers the five format checkers into one shared list, built on first call.
 */
#include "volume_io/checked_formats.h"

namespace imaging::io_detail {

const std::vector<const format_checks*>& checked_formats()
{
  // Only addresses are kept, so each function must return a long-lived object.
  static const std::vector<const format_checks*> formats{&gipl_format(), &meta_format(), &nifti_format(),
                                                          &nrrd_format(), &vtk_format()};
  return formats;
}

}  // namespace imaging::io_detail
