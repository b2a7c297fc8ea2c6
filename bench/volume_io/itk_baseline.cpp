#include "itk_baseline.h"

#include <itkImage.h>
#include <itkImageFileReader.h>

#include "volume_io/itk_io.h"

std::size_t read_int16_with_itk_reader(const std::string& path)
{
  // The same IO factories, registered in the same order, as the loader's.
  imaging::io_detail::itk_setup();
  using image = itk::Image<short, 3>;
  auto reader = itk::ImageFileReader<image>::New();
  reader->SetFileName(path);
  reader->Update();
  return reader->GetOutput()->GetLargestPossibleRegion().GetNumberOfPixels();
}
