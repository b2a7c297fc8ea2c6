#include "volume_io/dicom_checks.h"

#include <gdcmByteValue.h>
#include <gdcmDataSet.h>
#include <gdcmImage.h>
#include <gdcmImageReader.h>

#include <cctype>

namespace imaging::io_detail {

namespace {

// An Integer String holding one positive number: digits after an optional plus sign, padded with
// spaces (or, as some writers do, a NUL).
bool positive_integer_string(std::string s)
{
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  std::size_t at = s.find_first_not_of(' ');
  if (at == std::string::npos) return false;
  if (s[at] == '+') ++at;
  if (at == s.size() || s.size() - at > 12) return false;
  bool nonzero = false;
  for (; at < s.size(); ++at) {
    if (!std::isdigit(static_cast<unsigned char>(s[at]))) return false;
    nonzero = nonzero || s[at] != '0';
  }
  return nonzero;
}

std::string printable(const std::string& s)
{
  std::string out;
  for (char c : s.substr(0, 16)) out += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  return out;
}

}  // namespace

std::optional<std::string> check_dicom(const std::string& path)
{
  gdcm::ImageReader reader;
  reader.SetFileName(path.c_str());
  if (!reader.Read()) return std::nullopt;  // the reader has its own reasons

  const gdcm::DataSet& data = reader.GetFile().GetDataSet();
  const gdcm::Tag frames_tag(0x0028, 0x0008);
  if (data.FindDataElement(frames_tag)) {
    // Empty counts as absent: one frame.
    if (const gdcm::ByteValue* v = data.GetDataElement(frames_tag).GetByteValue()) {
      const std::string frames(v->GetPointer(), v->GetLength());
      if (frames.find_first_not_of(std::string(" \0", 2)) != std::string::npos && !positive_integer_string(frames))
        return "the Number of Frames \"" + printable(frames) + "\" is not a positive whole number";
    }
  }

  // Uncompressed pixel data must hold every frame; compressed data are the codec's to judge.
  const gdcm::Image& image = reader.GetImage();
  if (const gdcm::ByteValue* pixels = image.GetDataElement().GetByteValue()) {
    const unsigned long needed = image.GetBufferLength();
    if (pixels->GetLength() < needed)
      return "the pixel data hold " + std::to_string(pixels->GetLength()) + " bytes, " + std::to_string(needed) +
             " expected";
  }
  return std::nullopt;
}

}  // namespace imaging::io_detail
