#pragma once
// Private to volume_io/: the ITK side shared by the in-process and the child-process readers.
// Includes ITK, so no public header may include this one.

#include <itkImageIOBase.h>

#include <string>

#include "volume_io/volume_plan.h"

namespace imaging::io_detail {

// Once per process: registers ITK's IO factories and silences ITK's and GDCM's own console output.
void itk_setup();

// The header as ITK reports it.
header_info info_of(const itk::ImageIOBase& io);

// Reads the plan's first volume into dest, plane after plane. The reader's header must match the
// plan. Throws itk::ExceptionObject or std::exception.
void read_first_volume(itk::ImageIOBase& io, const volume_plan& plan, void* dest);

// An ITK exception's message as one line.
std::string reason_of(const itk::ExceptionObject& e);

}  // namespace imaging::io_detail
