#pragma once
// The settings kept between runs. QSettings reads every file it may take values from as soon as
// it is constructed, and opening a FIFO there waits for a writer that never comes; so the files
// are found first (through QSettings itself, on a name no file has), looked at with stat, and
// QSettings is made only when they are fit. And the values read, hand-edited or damaged, are
// checked one by one: each that is malformed or out of range is ignored or clamped with one line
// on standard error.

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The files a default QSettings reads: the user's own, which it also writes
// (~/.config/welk/welk_overlay_editor.conf), then the organisation's and the system's, which give
// the keys the user's file lacks (~/.config/welk.conf, /etc/xdg/welk/..., as QSettings names
// them). Nothing is opened to find them.
struct settings_files {
  QString user;
  QStringList fallbacks;
};
settings_files default_settings_files();

// The program writes a few kilobytes of settings; a larger file is something else.
constexpr qint64 max_settings_bytes = 4 << 20;

struct settings_access {
  // None when the user's file is there but is not a regular file or is too large: then it is
  // neither read nor written.
  std::unique_ptr<QSettings> settings;
  // One line per file left alone, for standard error. A fallback file left alone leaves out the
  // fallbacks only; the user's file is still read and written.
  std::vector<std::string> problems;
};
settings_access open_settings();

// ---- values -------------------------------------------------------------------------------

// The longest path kept (PATH_MAX).
constexpr int max_path_bytes = 4096;

// One line on standard error about key in settings' file: "<file>: <key> <text>".
void settings_problem(const QSettings& settings, const QString& key, const std::string& text);
// A value as a line shows it: text cut short and without control characters; blobs and lists by
// their size.
std::string shown_value(const QVariant& value);
// The path stored at key: none when absent, or (with a line) when it is not one string, is
// empty, holds a NUL or is longer than max_path_bytes.
std::optional<QString> settings_path(QSettings& settings, const QString& key);
