/*
 * Plans and writes the mesh files of a label surface export. The filter texts serve both as the
 * dialog's choices and as keys: surface_files compares the chosen one with them to settle format,
 * axes and grouping, and returns one surface_file per file to write. write_surface_file then takes
 * each of these by itself, builds a mesh per label and hands them to the OBJ or STL writer.
 */
#include "app/surface_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <string>

#include "app/file_filters.h"
#include "imaging/label_volume.h"
#include "overlay/label_surface.h"
#include "overlay/mesh_export.h"

namespace {

const char* const stl_per_label = "STL binary, a file per label, LPS (ITK, 3D Slicer) (*.stl)";
const char* const obj_per_label = "Wavefront OBJ, a file per label, LPS (ITK, 3D Slicer) (*.obj)";
const char* const stl_all = "STL binary, all labels in one file, LPS (ITK, 3D Slicer) (*.stl)";
const char* const obj_all = "Wavefront OBJ, all labels in one file, LPS (ITK, 3D Slicer) (*.obj)";
const char* const stl_per_label_ras = "STL binary, a file per label, RAS (NIfTI tools: NiiVue, FreeSurfer) (*.stl)";
const char* const obj_per_label_ras = "Wavefront OBJ, a file per label, RAS (NIfTI tools: NiiVue, FreeSurfer) (*.obj)";
const char* const stl_all_ras = "STL binary, all labels in one file, RAS (NIfTI tools: NiiVue, FreeSurfer) (*.stl)";
const char* const obj_all_ras = "Wavefront OBJ, all labels in one file, RAS (NIfTI tools: NiiVue, FreeSurfer) (*.obj)";

std::string object_name(imaging::label_value label) { return "label" + std::to_string(unsigned(label)); }

}  // namespace

QStringList surface_export_filters()
{
  return {stl_per_label,     obj_per_label,     stl_all,     obj_all,
          stl_per_label_ras, obj_per_label_ras, stl_all_ras, obj_all_ras};
}

QString proposed_surface_name(const QString& image_path, const QString& fallback_dir)
{
  QString name = proposed_overlay_name(image_path, fallback_dir);
  // Takes the 13 characters of "labels.nii.gz" off the proposed overlay name, which must end so,
  // to keep its folder and prefix.
  name.chop(QString("labels.nii.gz").size());
  return name + "surfaces.stl";
}

std::vector<surface_file> surface_files(const QString& name, const QString& filter,
                                        const std::vector<imaging::label_value>& labels)
{
  if (name.isEmpty() || labels.empty()) return {};
  const QString typed = name_extension(name);
  // A typed .stl or .obj wins over the filter: "a.obj" stays OBJ under an STL filter. Any other
  // name follows the filter and gets its extension added below.
  const bool obj = typed == ".obj" || (typed != ".stl" && filter_extension(filter) == ".obj");
  const QString ext = obj ? ".obj" : ".stl";
  const QString path = typed == ext ? name : name + ext;
  const bool ras = filter == stl_per_label_ras || filter == obj_per_label_ras || filter == stl_all_ras ||
                   filter == obj_all_ras;
  // The chosen name is used as it stands only here; the files per label get names derived from it.
  if (filter == stl_all || filter == obj_all || filter == stl_all_ras || filter == obj_all_ras)
    return {{path, obj, ras, labels}};
  std::vector<surface_file> out;
  const QString dir = QFileInfo(path).path();
  const QString stem = name_stem(path);
  // With labels 1 and 3, "brain.stl" gives "brain_label1.stl" and "brain_label3.stl".
  for (const imaging::label_value label : labels)
    out.push_back({QDir(dir).filePath(QString("%1_label%2%3").arg(stem).arg(label).arg(ext)), obj, ras, {label}});
  return out;
}

bool write_surface_file(const surface_file& file, const imaging::label_volume& labels,
                        const imaging::volume_geometry& geometry)
{
  std::vector<surfaces::triangle_mesh> meshes;
  meshes.reserve(file.labels.size());
  for (const imaging::label_value label : file.labels)
    meshes.push_back(surfaces::label_surface(labels, label, geometry.widths, 1));
  const std::string path = QFile::encodeName(file.path).toStdString();
  const surfaces::mesh_space space = file.ras ? surfaces::mesh_space::ras : surfaces::mesh_space::lps;
  if (file.obj) {
    std::vector<surfaces::named_mesh> named;
    // named points into meshes, so meshes must not grow or go away before write_obj returns.
    for (std::size_t n = 0; n < meshes.size(); ++n) named.push_back({object_name(file.labels[n]), &meshes[n]});
    return surfaces::write_obj(named, geometry, path, space);
  }
  if (meshes.size() == 1) return surfaces::write_stl(meshes.front(), geometry, path, space);
  // STL has no objects: one mesh of them all.
  surfaces::triangle_mesh all;
  for (const surfaces::triangle_mesh& m : meshes) {
    // Triangles index the vertices of their own mesh, so they are shifted by the number already
    // gathered, taken before the insert. After a mesh of 100 vertices, triangle (0, 1, 2) becomes
    // (100, 101, 102).
    const auto base = std::uint32_t(all.vertices.size());
    all.vertices.insert(all.vertices.end(), m.vertices.begin(), m.vertices.end());
    for (const auto& t : m.triangles) all.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  }
  return surfaces::write_stl(all, geometry, path, space);
}
