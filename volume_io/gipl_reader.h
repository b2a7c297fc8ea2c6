#pragma once
// Private to volume_io/: reading GIPL files. Includes ITK, so no public header may include this one.
//
// ITK's own GIPL reader stops at the 32-bit integer types ("Pixel Type Unknown") and reads
// big-endian files only; this one reads every scalar type of the format, in either byte order
// (told by the magic number), plain or gzip-compressed whatever the file is called.

#include <itkImageIOBase.h>

namespace imaging::io_detail {

class gipl_reader : public itk::ImageIOBase {
 public:
  using Self = gipl_reader;
  using Superclass = itk::ImageIOBase;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);
  itkTypeMacro(gipl_reader, itk::ImageIOBase);

  // Whether the file (unpacked when it is gzip) carries a GIPL magic number in either byte order.
  bool CanReadFile(const char* path) override;
  // Sizes of 0 are reported as they are, for the caller to refuse. Throws on an unsupported type.
  void ReadImageInformation() override;
  // Reads the whole image (the reader does not stream). Throws when the data are short or damaged.
  void Read(void* buffer) override;

  bool CanWriteFile(const char*) override { return false; }
  void WriteImageInformation() override;
  void Write(const void*) override;

 protected:
  gipl_reader() = default;

 private:
  bool big_endian_ = true;
};

}  // namespace imaging::io_detail
