/*
 * Reads and writes volumes through ITK's own reader and writer, calling itk_setup before any file
 * is touched.
 */
#include "itk_baseline.h"

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>

#include <algorithm>

#include "volume_io/itk_io.h"

std::size_t read_int16_with_itk_reader(const std::string& path)
{
  // The same IO factories, registered in the same order, as the loader's.
  imaging::io_detail::itk_setup();
  using image = itk::Image<short, 3>;
  auto reader = itk::ImageFileReader<image>::New();
  reader->SetFileName(path);
  // The file is opened and read here, not at SetFileName; an itk::ExceptionObject thrown on
  // failure passes to the caller.
  reader->Update();
  return reader->GetOutput()->GetLargestPossibleRegion().GetNumberOfPixels();
}

bool write_int16_compressed_with_itk(const std::string& path, const std::int16_t* voxels, unsigned n)
{
  imaging::io_detail::itk_setup();
  using image = itk::Image<short, 3>;
  auto img = image::New();
  image::SizeType size;
  size.Fill(n);
  img->SetRegions(image::RegionType(size));
  img->Allocate();
  // size_t(n) widens the whole product: in 32-bit unsigned, n * n * n would wrap from n = 1626 on.
  std::copy(voxels, voxels + std::size_t(n) * n * n, img->GetBufferPointer());
  try {
    auto writer = itk::ImageFileWriter<image>::New();
    writer->SetFileName(path);
    writer->SetInput(img);
    writer->SetUseCompression(true);
    writer->Update();
  } catch (const itk::ExceptionObject&) {
    return false;
  }
  return true;
}
