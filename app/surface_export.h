#pragma once
// Label surfaces written to mesh files from the export dialog: its name filters, the files a
// chosen name and filter give, and the writing of each (in world millimetres, with the overlay's
// geometry).

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "imaging/geometry.h"
#include "imaging/label_volume.h"
#include "imaging/view3d.h"

// The dialog's filters: binary STL or Wavefront OBJ, a file per label or all labels in one file,
// in LPS or RAS millimetres. The first (STL, a file per label, LPS) is the default.
QStringList surface_export_filters();

// The name the export dialog proposes: "<image folder>/<image stem>_surfaces.stl", or
// "<fallback_dir>/surfaces.stl" without an image file.
QString proposed_surface_name(const QString& image_path, const QString& fallback_dir);

// One file to write and the labels whose surfaces it holds.
struct surface_file {
  QString path;
  bool obj = false;  // Wavefront OBJ, else binary STL
  bool ras = false;  // RAS millimetres, else LPS
  std::vector<imaging::label_value> labels;
};

// The files for these labels from a name chosen with filter. A name ending in .stl or .obj
// keeps its format; another gets the filter's extension added. A file per label is named
// "<stem>_label<N><ext>" beside the chosen name.
std::vector<surface_file> surface_files(const QString& name, const QString& filter,
                                        const std::vector<imaging::label_value>& labels);

// Writes the full-grid surfaces of the file's labels (each an object of its own in OBJ, one
// mesh in STL); false after one line on standard error when the file cannot be written.
bool write_surface_file(const surface_file& file, const imaging::label_volume& labels,
                        const imaging::volume_geometry& geometry);
