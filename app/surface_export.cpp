#include "app/surface_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <string>

#include "app/file_filters.h"
#include "overlay/label_surface.h"
#include "overlay/mesh_export.h"

namespace {

const char* const stl_per_label = "STL binary, a file per label (*.stl)";
const char* const obj_per_label = "Wavefront OBJ, a file per label (*.obj)";
const char* const stl_all = "STL binary, all labels in one file (*.stl)";
const char* const obj_all = "Wavefront OBJ, all labels in one file (*.obj)";

std::string object_name(std::uint8_t label) { return "label" + std::to_string(unsigned(label)); }

}  // namespace

QStringList surface_export_filters() { return {stl_per_label, obj_per_label, stl_all, obj_all}; }

QString proposed_surface_name(const QString& image_path, const QString& fallback_dir)
{
  QString name = proposed_overlay_name(image_path, fallback_dir);
  name.chop(QString("labels.nii.gz").size());
  return name + "surfaces.stl";
}

std::vector<surface_file> surface_files(const QString& name, const QString& filter,
                                        const std::vector<std::uint8_t>& labels)
{
  if (name.isEmpty() || labels.empty()) return {};
  const QString typed = name_extension(name);
  const bool obj = typed == ".obj" || (typed != ".stl" && filter_extension(filter) == ".obj");
  const QString ext = obj ? ".obj" : ".stl";
  const QString path = typed == ext ? name : name + ext;
  if (filter == stl_all || filter == obj_all) return {{path, obj, labels}};
  std::vector<surface_file> out;
  const QString dir = QFileInfo(path).path();
  const QString stem = name_stem(path);
  for (const std::uint8_t label : labels)
    out.push_back({QDir(dir).filePath(QString("%1_label%2%3").arg(stem).arg(label).arg(ext)), obj, {label}});
  return out;
}

bool write_surface_file(const surface_file& file, const imaging::view3d<std::uint8_t>& labels,
                        const imaging::volume_geometry& geometry)
{
  std::vector<surfaces::triangle_mesh> meshes;
  meshes.reserve(file.labels.size());
  for (const std::uint8_t label : file.labels)
    meshes.push_back(surfaces::label_surface(labels, label, geometry.widths, 1));
  const std::string path = QFile::encodeName(file.path).toStdString();
  if (file.obj) {
    std::vector<surfaces::named_mesh> named;
    for (std::size_t n = 0; n < meshes.size(); ++n) named.push_back({object_name(file.labels[n]), &meshes[n]});
    return surfaces::write_obj(named, geometry, path);
  }
  if (meshes.size() == 1) return surfaces::write_stl(meshes.front(), geometry, path);
  // STL has no objects: one mesh of them all.
  surfaces::triangle_mesh all;
  for (const surfaces::triangle_mesh& m : meshes) {
    const auto base = std::uint32_t(all.vertices.size());
    all.vertices.insert(all.vertices.end(), m.vertices.begin(), m.vertices.end());
    for (const auto& t : m.triangles) all.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  }
  return surfaces::write_stl(all, geometry, path);
}
