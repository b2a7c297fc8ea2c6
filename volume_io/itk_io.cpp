/*
 * Connects ITK's image readers and writers to this library's header, plan and pixel types. Setup
 * runs once and fills the factory list that the choice of a writer depends on. Reading takes an
 * ImageIO that already knows its header: one function copies that header out, another checks it
 * against a plan and then fetches the pixels of the first volume. Reading lets exceptions pass to
 * the caller, while writing turns them into one reported line and a false result.
 */
#include "volume_io/itk_io.h"

#include <gdcmTrace.h>
#include <itkBMPImageIOFactory.h>
#include <itkGDCMImageIO.h>
#include <itkGDCMImageIOFactory.h>
#include <itkImageIOFactory.h>
#include <itkMetaDataObject.h>
#include <itkGiplImageIOFactory.h>
#include <itkJPEGImageIOFactory.h>
#include <itkMetaImageIOFactory.h>
#include <itkNiftiImageIOFactory.h>
#include <itkNrrdImageIOFactory.h>
#include <itkOutputWindow.h>
#include <itkPNGImageIOFactory.h>
#include <itkTIFFImageIOFactory.h>
#include <itkVTKImageIOFactory.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include "imaging/view2d.h"
#include "volume_io/console.h"
#include "volume_io/write_image.h"

namespace imaging::io_detail {

namespace {

// ITK's messages would otherwise reach the console past our own one-line reports.
class silent_output_window : public itk::OutputWindow {
 public:
  using Self = silent_output_window;
  using Superclass = itk::OutputWindow;
  using Pointer = itk::SmartPointer<Self>;
  // Supplies the New() used in itk_setup; with the constructor protected, objects are made through
  // it and reference counted.
  itkNewMacro(Self);
  void DisplayText(const char*) override {}

 protected:
  silent_output_window() = default;
};

}  // namespace

void itk_setup()
{
  static std::once_flag once;
  // Threads arriving during the first call wait for it to end, so none goes on with a half-filled
  // factory list. If the body throws, the next call runs it again.
  std::call_once(once, [] {
    itk::Object::GlobalWarningDisplayOff();
    itk::OutputWindow::SetInstance(silent_output_window::New());
    gdcm::Trace::SetDebug(false);
    gdcm::Trace::SetWarning(false);
    gdcm::Trace::SetError(false);
    // Without a translation unit that includes itkImageFileReader.h under ITK's CMake setup,
    // nothing registers the readers: do it here, in the order they are tried.
    itk::GiplImageIOFactory::RegisterOneFactory();
    itk::MetaImageIOFactory::RegisterOneFactory();
    itk::NiftiImageIOFactory::RegisterOneFactory();
    itk::NrrdImageIOFactory::RegisterOneFactory();
    itk::VTKImageIOFactory::RegisterOneFactory();
    itk::GDCMImageIOFactory::RegisterOneFactory();
    itk::PNGImageIOFactory::RegisterOneFactory();
    itk::TIFFImageIOFactory::RegisterOneFactory();
    itk::JPEGImageIOFactory::RegisterOneFactory();
    itk::BMPImageIOFactory::RegisterOneFactory();
  });
}

header_info info_of(const itk::ImageIOBase& io)
{
  header_info info;
  const unsigned nd = io.GetNumberOfDimensions();
  for (unsigned d = 0; d < nd; ++d) {
    info.dims.push_back(io.GetDimensions(d));
    info.spacing.push_back(io.GetSpacing(d));
    info.origin.push_back(io.GetOrigin(d));
  }
  // Appended axis by axis: entry r of axis d lands at nd * d + r, the layout write_image_as_is
  // expects. Entries a reader leaves out are taken from the identity matrix.
  for (unsigned d = 0; d < nd; ++d) {
    const std::vector<double> column = io.GetDirection(d);
    for (unsigned r = 0; r < nd; ++r) info.direction.push_back(r < column.size() ? column[r] : double(r == d));
  }
  using C = itk::IOComponentEnum;
  const C c = io.GetComponentType();
  info.component_name = itk::ImageIOBase::GetComponentTypeAsString(c);
  const unsigned size = unsigned(io.GetComponentSize());
  switch (c) {
    case C::UCHAR: info.format = int(pixel_format::uint8); break;
    case C::CHAR: info.format = int(pixel_format::int8); break;
    case C::USHORT: info.format = int(pixel_format::uint16); break;
    case C::SHORT: info.format = int(pixel_format::int16); break;
    case C::UINT: info.format = int(pixel_format::uint32); break;
    case C::INT: info.format = int(pixel_format::int32); break;
    // long is as wide as int on some systems; where it is wider it has no volume type.
    case C::ULONG: info.format = size == 4 ? int(pixel_format::uint32) : -1; break;
    case C::LONG: info.format = size == 4 ? int(pixel_format::int32) : -1; break;
    case C::FLOAT: info.format = int(pixel_format::float32); break;
    case C::DOUBLE: info.format = int(pixel_format::float64); break;
    // Whatever has no volume type ends as -1; component_name still tells what the file holds.
    default: info.format = -1; break;
  }
  info.components = io.GetNumberOfComponents();
  return info;
}

void read_first_volume(itk::ImageIOBase& io, const volume_plan& plan, void* dest)
{
  const unsigned nd = io.GetNumberOfDimensions();
  const std::uint64_t expect[3] = {plan.ni, plan.nj, plan.nk};
  // The first three axes must equal the plan's, as dest was sized by it. Later axes may have any
  // length but zero, since only their index 0 is wanted.
  for (unsigned d = 0; d < nd; ++d)
    if ((d < 3 && io.GetDimensions(d) != expect[d]) || (d >= 3 && io.GetDimensions(d) == 0))
      throw std::runtime_error("the image's size changed while it was read");
  if (io.GetNumberOfComponents() != plan.nplanes) throw std::runtime_error("the image's pixel type changed");

  // One volume: a 64 x 64 x 30 x 10 image is asked for as 64 x 64 x 30 x 1.
  itk::ImageIORegion requested(nd);
  for (unsigned d = 0; d < nd; ++d) {
    requested.SetIndex(d, 0);
    requested.SetSize(d, d < 3 ? io.GetDimensions(d) : 1);
  }
  // A reader that cannot read part of a file answers with a larger region, often the whole image,
  // and has to be given a buffer for all of it.
  const itk::ImageIORegion actual = io.GenerateStreamableReadRegionFromRequestedRegion(requested);
  const unsigned bpp = bytes_per_pixel(plan.format);
  // Only here does the reader's output have exactly the size and layout of dest, so it can be
  // written there without a second buffer.
  if (actual == requested && plan.nplanes == 1) {
    io.SetIORegion(requested);
    io.Read(dest);
    return;
  }
  // A reader that reads every volume, or interleaved components: through a scratch buffer.
  if (actual.GetImageDimension() != nd) throw std::runtime_error("the reader chose an unexpected region");
  // The region must start at 0 and span the first three axes whole; otherwise the wanted volume
  // would not be one unbroken run at the start of the scratch buffer.
  for (unsigned d = 0; d < nd; ++d)
    if (actual.GetIndex(d) != 0 || (d < 3 && actual.GetSize(d) != io.GetDimensions(d)))
      throw std::runtime_error("the reader chose an unexpected region");
  // For 64 x 64 x 30 x 10 voxels of 16 bits this is 2457600 bytes, the first volume being 245760
  // of them. Less than one volume would let the copy below read past the scratch buffer; more than
  // the plan's file_bytes is refused before anything is allocated.
  std::uint64_t scratch_bytes = std::uint64_t(actual.GetNumberOfPixels()) * plan.nplanes * bpp;
  if (scratch_bytes > plan.file_bytes || scratch_bytes < plan.volume_bytes)
    throw std::runtime_error("the reader chose an unexpected region");
  // Owned by the shared pointer, so it is freed too when Read throws.
  std::shared_ptr<void> scratch = detail::allocate_zeroed(std::size_t(scratch_bytes));
  io.SetIORegion(actual);
  io.Read(scratch.get());
  // The first volume is the scratch buffer's start: later dimensions vary slowest.
  const std::size_t pixels = std::size_t(plan.ni) * plan.nj * plan.nk;
  // Several components arrive pixel by pixel and leave plane by plane: abcabc becomes aabbcc.
  if (plan.nplanes == 1) std::memcpy(dest, scratch.get(), std::size_t(plan.volume_bytes));
  else deinterleave(scratch.get(), dest, pixels, plan.nplanes, bpp);
}

// data must hold the product of dims times components values of the given format, without gaps,
// the components of a pixel side by side.
bool write_image_as_is(const std::string& path, pixel_format format, unsigned components,
                       const std::vector<unsigned>& dims, const std::vector<double>& spacing,
                       const std::vector<double>& origin, const void* data, const std::string& dicom_series_uid,
                       const std::vector<double>& direction)
{
  try {
    itk_setup();
    itk::ImageIOBase::Pointer io =
        itk::ImageIOFactory::CreateImageIO(path.c_str(), itk::ImageIOFactory::IOFileModeEnum::WriteMode);
    if (!io) {
      report(path, "cannot save: no file format has this extension");
      return false;
    }
    using C = itk::IOComponentEnum;
    // Indexed below by int(format), so this order and the values of pixel_format must stay in
    // step.
    const C types[] = {C::UCHAR, C::CHAR, C::USHORT, C::SHORT, C::UINT, C::INT, C::FLOAT, C::DOUBLE};
    const unsigned nd = unsigned(dims.size());
    io->SetNumberOfDimensions(nd);
    itk::ImageIORegion region(nd);
    // Missing spacing becomes 1 and missing origin 0. Direction counts only with exactly nd * nd
    // entries, else the identity is used; with nd = 3, axis 1 takes entries 3 to 5.
    for (unsigned d = 0; d < nd; ++d) {
      io->SetDimensions(d, dims[d]);
      io->SetSpacing(d, d < spacing.size() ? spacing[d] : 1.0);
      io->SetOrigin(d, d < origin.size() ? origin[d] : 0.0);
      std::vector<double> axis(nd, 0.0);
      for (unsigned r = 0; r < nd; ++r)
        axis[r] = direction.size() == std::size_t(nd) * nd ? direction[std::size_t(nd) * d + r] : double(r == d);
      io->SetDirection(d, axis);
      region.SetIndex(d, 0);
      region.SetSize(d, dims[d]);
    }
    io->SetComponentType(types[int(format)]);
    io->SetNumberOfComponents(components);
    io->SetPixelType(components == 1 ? itk::IOPixelEnum::SCALAR : itk::IOPixelEnum::VECTOR);
    if (!dicom_series_uid.empty()) {
      // The cast fails for the other formats, which then ignore the series UID.
      if (auto* dicom = dynamic_cast<itk::GDCMImageIO*>(io.GetPointer())) {
        // Without this GDCMImageIO writes UIDs it generates itself in place of those set below.
        dicom->KeepOriginalUIDOn();
        itk::EncapsulateMetaData<std::string>(dicom->GetMetaDataDictionary(), "0020|000e", dicom_series_uid);
        // The study UID is derived from the series UID, so files saved with the same series UID
        // also share a study.
        itk::EncapsulateMetaData<std::string>(dicom->GetMetaDataDictionary(), "0020|000d", dicom_series_uid + ".1");
        // Secondary capture, the default, carries no slice position: write MR images.
        itk::EncapsulateMetaData<std::string>(dicom->GetMetaDataDictionary(), "0008|0016", "1.2.840.10008.5.1.4.1.1.4");
        itk::EncapsulateMetaData<std::string>(dicom->GetMetaDataDictionary(), "0008|0060", "MR");
      }
    }
    io->SetFileName(path);
    io->SetIORegion(region);
    // Lives inside the try block, so unwinding has destroyed it before a handler below reports.
    quiet_console quiet;
    io->Write(data);
    return true;
  } catch (const itk::ExceptionObject& e) {
    // ITK's exception derives from std::exception, so its handler has to come first for the
    // description to be used.
    report(path, "cannot save: " + reason_of(e));
  } catch (const std::exception& e) {
    report(path, "cannot save: " + one_line(e.what()));
  }
  return false;
}

std::string reason_of(const itk::ExceptionObject& e)
{
  // The description is preferred because ITK's what() also carries the source file and line;
  // what() serves when the description is null or empty.
  const char* d = e.GetDescription();
  return one_line(d && *d ? d : e.what());
}

}  // namespace imaging::io_detail
