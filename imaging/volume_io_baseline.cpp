// The plain ITK way of reading a volume, the yardstick the loader's benchmark measures against.
#include <itkImage.h>
#include <itkImageFileReader.h>

#include "imaging/volume_io_internal.h"
#include "imaging/volume_io_itk.h"

namespace imaging::io_detail {

std::size_t read_int16_with_itk_reader(const std::string& path)
{
  itk_setup();
  using image = itk::Image<short, 3>;
  auto reader = itk::ImageFileReader<image>::New();
  reader->SetFileName(path);
  reader->Update();
  return reader->GetOutput()->GetLargestPossibleRegion().GetNumberOfPixels();
}

}  // namespace imaging::io_detail
