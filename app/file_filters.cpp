/*
 * Builds the filters of the file dialogs from two format tables and derives file names from paths.
 * Most name functions rest on name_extension: name_stem cuts off what it finds, and
 * proposed_overlay_name adds its ending to that stem. The statistics and description names are the
 * overlay's name with the ending swapped. The work is done on strings, except that
 * proposed_overlay_name asks the file system whether the path is a folder.
 */
#include "app/file_filters.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>

namespace {

struct family {
  const char* name;
  const char* patterns;
};

// What loads, by family; the first pattern of a family is what a save in it writes.
const family readable[] = {
    {"NIfTI", "*.nii *.nii.gz"},
    {"Analyze", "*.hdr *.img"},
    {"MetaImage", "*.mha *.mhd"},
    {"NRRD", "*.nrrd *.nhdr"},
    {"GIPL", "*.gipl *.gipl.gz *.gpl"},
    {"VTK", "*.vtk"},
    {"DICOM", "*.dcm"},
    {"v3i and v3m", "*.v3i *.v3m"},
    {"FreeSurfer MGH", "*.mgz *.mgh"},
};

// What a label volume can be written as and read again with its voxel widths.
const family writable[] = {
    {"NIfTI", "*.nii.gz *.nii"},
    {"MetaImage", "*.mha *.mhd"},
    {"NRRD", "*.nrrd *.nhdr"},
    {"Slicer segmentation", "*.seg.nrrd"},
    {"FreeSurfer MGH", "*.mgz *.mgh"},
    {"GIPL, keeps no direction", "*.gipl *.gipl.gz *.gpl"},
    {"Analyze", "*.hdr"},
    {"VTK, keeps no direction", "*.vtk"},
    {"v3i", "*.v3i"},
    {"v3m", "*.v3m"},
};

const char* const all_files = "All files (*)";

QString filter_of(const family& f) { return QString("%1 (%2)").arg(f.name, f.patterns); }

// The file name without its directory or any trailing separators.
QString last_part(QString path)
{
  while (path.size() > 1 && (path.endsWith('/') || path.endsWith('\\'))) path.chop(1);
  // Both kinds of separator count on every platform. "/data/series/" has been cut to
  // "/data/series" by now, at is 5 and the result is "series"; a lone "/" gives an empty name.
  const int at = int(path.lastIndexOf(QRegularExpression("[/\\\\]")));
  return at < 0 ? path : path.mid(at + 1);
}

}  // namespace

QStringList open_name_filters()
{
  QStringList all, out;
  for (const family& f : readable) {
    all << QString(f.patterns);
    out << filter_of(f);
  }
  out.prepend(QString("Images (%1)").arg(all.join(' ')));
  out << all_files;
  return out;
}

QStringList save_name_filters()
{
  QStringList out;
  for (const family& f : writable) out << filter_of(f);
  out << all_files;
  return out;
}

QStringList filter_patterns(const QString& filter)
{
  // Anchored to the end, so parentheses inside the description are passed over: "A (b) (*.x)"
  // yields "*.x".
  const QRegularExpressionMatch m = QRegularExpression("\\(([^()]*)\\)\\s*$").match(filter);
  if (!m.hasMatch()) return {};
  return m.captured(1).split(' ', Qt::SkipEmptyParts);
}

QString filter_extension(const QString& filter)
{
  const QStringList patterns = filter_patterns(filter);
  // "All files (*)" stops here, since its pattern "*" names no extension.
  if (patterns.isEmpty() || !patterns[0].startsWith("*.")) return {};
  return patterns[0].mid(1);
}

QString lost_placement(const QString& name, bool identity_direction)
{
  const QString ext = name_extension(name);
  const bool drops = ext.isEmpty() || ext == ".gipl" || ext == ".gipl.gz" || ext == ".gpl" || ext == ".vtk";
  if (!drops || identity_direction) return {};
  return QObject::tr("the direction (which way the voxel axes run in the patient): other programs will show the labels "
                     "turned or mirrored against the image, off the anatomy");
}

QString name_extension(const QString& path)
{
  const QString name = last_part(path).toLower();
  auto simple = [](const QString& n) -> QString {
    // The test for 0 or less covers a name without a dot (-1) and one that only starts with a dot
    // (0).
    const int dot = int(n.lastIndexOf('.'));
    return dot <= 0 ? QString() : n.mid(dot);
  };
  // "ch2.nii.gz" leaves the inner name "ch2.nii" and gives ".nii.gz"; "ch2.gz" leaves "ch2" and
  // gives ".gz" alone. A file called just ".gz" fails the size test and ends up with no extension.
  if (name.endsWith(".gz") && name.size() > 3) {
    const QString inner = name.left(name.size() - 3);
    return inner.lastIndexOf('.') > 0 ? simple(inner) + ".gz" : (inner.isEmpty() ? QString() : QString(".gz"));
  }
  return simple(name);
}

QString name_stem(const QString& path)
{
  const QString name = last_part(path);
  // Cuts by length, not by text, because the extension comes back in lower case: "CH2.NII.GZ"
  // loses 7 characters and keeps its capitals as "CH2".
  return name.left(name.size() - name_extension(name).size());
}

QString proposed_overlay_name(const QString& image_path, const QString& fallback_dir)
{
  if (image_path.isEmpty()) return QDir(fallback_dir).filePath("labels.nii.gz");
  QString path = image_path;
  while (path.size() > 1 && (path.endsWith('/') || path.endsWith('\\'))) path.chop(1);
  // The trailing separators had to go first: for "/data/series/" info.path() would be the series
  // folder itself instead of "/data".
  const QFileInfo info(path);
  // A series folder's name is kept whole (they are often dotted numbers); the labels go beside it.
  const QString stem = info.isDir() ? last_part(path) : name_stem(path);
  return QDir(info.path()).filePath(stem + "_labels.nii.gz");
}

QString proposed_statistics_name(const QString& image_path, const QString& fallback_dir)
{
  // The overlay's name with another ending: the same folder and stem rules.
  QString name = proposed_overlay_name(image_path, fallback_dir);
  // Both results of proposed_overlay_name end in this text, so the chop leaves "/data/ch2_" or
  // "<fallback_dir>/". A change of that ending there must be made here and in
  // proposed_label_table_name too.
  name.chop(QString("labels.nii.gz").size());
  return name + "label_statistics.csv";
}

QString proposed_label_table_name(const QString& image_path, const QString& fallback_dir)
{
  QString name = proposed_overlay_name(image_path, fallback_dir);
  name.chop(QString("labels.nii.gz").size());
  return name + "label_descriptions.txt";
}

QString with_filter_extension(const QString& name, const QString& filter)
{
  // "scan" with the NIfTI save filter becomes "scan.nii.gz", while "scan.v2" counts as having an
  // extension and stays as it is.
  if (name.isEmpty() || !name_extension(name).isEmpty()) return name;
  return name + filter_extension(filter);
}
