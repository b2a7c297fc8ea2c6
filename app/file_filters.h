#pragma once
// Name filters of the file dialogs, in Qt's "Description (*.a *.b)" form, and the names the save
// dialog proposes and completes.

#include <QString>
#include <QStringList>

// Every readable format together, then one filter per format family, then "All files (*)".
QStringList open_name_filters();
// One filter per format family that overlays can be written in (the first, NIfTI, is the
// default), then "All files (*)".
QStringList save_name_filters();
// The patterns between the parentheses of a filter: "NIfTI (*.nii *.nii.gz)" gives "*.nii",
// "*.nii.gz". None when the filter has no parentheses.
QStringList filter_patterns(const QString& filter);
// The extension a filter's first pattern names (".nii.gz"); empty for "*" or no pattern.
QString filter_extension(const QString& filter);

// What a label file of this name would not keep of a placement whose direction is not the
// identity ("the direction ..."), for the question before such a save; empty when it keeps all.
// GIPL (also a name without extension, which is written as GIPL) and VTK hold no direction.
QString lost_placement(const QString& name, bool identity_direction);

// The extension of a file name, lower case with its dot, ".gz" counted with the one before it
// (".nii.gz"); empty when the name has none. A leading dot (".hidden") is no extension.
QString name_extension(const QString& path);
// The file name without directory and extension: "/data/ch2.nii.gz" gives "ch2"; a directory
// (a DICOM series folder) gives its own name.
QString name_stem(const QString& path);
// The name the save dialog proposes for an overlay of the image at image_path:
// "<image folder>/<image stem>_labels.nii.gz"; "<fallback_dir>/labels.nii.gz" without an image file.
QString proposed_overlay_name(const QString& image_path, const QString& fallback_dir);
// The name proposed for the label statistics of the image at image_path:
// "<image folder>/<image stem>_label_statistics.csv"; "<fallback_dir>/label_statistics.csv"
// without an image file.
QString proposed_statistics_name(const QString& image_path, const QString& fallback_dir);
// The name proposed for label descriptions of the image at image_path:
// "<image folder>/<image stem>_label_descriptions.txt"; "<fallback_dir>/label_descriptions.txt"
// without an image file.
QString proposed_label_table_name(const QString& image_path, const QString& fallback_dir);
// A name chosen in the save dialog, given the extension of the chosen filter when it has none.
QString with_filter_extension(const QString& name, const QString& filter);
