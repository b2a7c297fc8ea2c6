#include "app/settings_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>
#include <algorithm>
#include <iostream>

#include "editor/file_names.h"
#include "editor/regular_file.h"

namespace {

// QSettings' file for organisation org in a scope, found on a probe organisation that names no
// file, so that nothing is opened; the probe's name is then put back to org.
QString settings_file_for(QSettings::Scope scope, const QString& org, const QString& app)
{
  const QString probe = "welk-probe-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
  QString name = QSettings(QSettings::defaultFormat(), scope, probe, app).fileName();
  return name.replace(probe, org);
}

// The organisation's file beside an application's file <dir>/<org>/<app>.<ext>.
QString organisation_file(const QString& app_file, const QString& org)
{
  const int slash = app_file.lastIndexOf('/');
  const int dot = app_file.lastIndexOf('.');
  const QString ext = dot > slash ? app_file.mid(dot) : QString();
  const QString dir = app_file.left(std::max(0, slash - int(org.size()) - 1));
  return dir + "/" + org + ext;
}

// Why a settings file is left alone; empty when it is fit (missing counts as fit, as empty).
std::string unfit(const QString& file)
{
  qint64 size = 0;
  switch (kind_of_file(file, &size)) {
    case file_kind::missing: return {};
    case file_kind::other: return "not a regular file";
    case file_kind::regular: break;
  }
  if (size > max_settings_bytes)
    return "larger than " + std::to_string(max_settings_bytes >> 20) + " MB, not this program's settings";
  return {};
}

}  // namespace

settings_files default_settings_files()
{
  QString org = QCoreApplication::organizationName();
  if (org.isEmpty()) org = "Unknown Organization";  // as QSettings names it
  const QString app = QCoreApplication::applicationName();
  settings_files files;
  files.user = settings_file_for(QSettings::UserScope, org, app);
  files.fallbacks << organisation_file(files.user, org);
  // The system's files: QSettings' own system folder, and with the XDG folders the rest of the
  // configuration search path (more than QSettings reads, when its folder was set: a stat each).
  const QString system = settings_file_for(QSettings::SystemScope, org, app);
  if (system.count('/') < 2) return files;
  QStringList system_files{system, organisation_file(system, org)};
  const QString tail = system.mid(system.lastIndexOf('/', system.lastIndexOf('/') - 1));  // "/<org>/<app>.<ext>"
  QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
  if (!dirs.isEmpty()) dirs.removeFirst();  // the user's
  for (const QString& dir : dirs) system_files << dir + tail << organisation_file(dir + tail, org);
  for (const QString& f : system_files)
    if (f != files.user && !files.fallbacks.contains(f)) files.fallbacks << f;
  return files;
}

settings_access open_settings()
{
  const settings_files files = default_settings_files();
  settings_access access;
  const std::string user = unfit(files.user);
  if (!user.empty()) {
    access.problems.push_back(local_path(files.user) + ": " + user +
                              "; starting with default settings, which are not saved over it");
    return access;
  }
  bool fallbacks = true;
  for (const QString& f : files.fallbacks) {
    const std::string why = unfit(f);
    if (why.empty()) continue;
    access.problems.push_back(local_path(f) + ": " + why + "; its settings are not read");
    fallbacks = false;
  }
  // The same user's file, without the fallbacks when one of them is not fit.
  access.settings = fallbacks ? std::make_unique<QSettings>()
                              : std::make_unique<QSettings>(files.user, QSettings::defaultFormat());
  return access;
}

void settings_problem(const QSettings& settings, const QString& key, const std::string& text)
{
  std::cerr << local_path(settings.fileName()) << ": " << local_path(key) << " " << text << std::endl;
}

std::string shown_value(const QVariant& value)
{
  if (value.typeId() == QMetaType::QByteArray) return "(" + std::to_string(value.toByteArray().size()) + " bytes)";
  if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList)
    return "(a list of " + std::to_string(value.toList().size()) + ")";
  QString text = value.toString();
  constexpr int longest = 60;
  const bool cut = text.size() > longest;
  text.truncate(longest);
  for (QChar& c : text)
    if (c.category() == QChar::Other_Control) c = u'?';
  return "\"" + text.toStdString() + (cut ? "...\"" : "\"");
}

std::optional<QString> settings_path(QSettings& settings, const QString& key)
{
  if (!settings.contains(key)) return std::nullopt;
  const QVariant v = settings.value(key);
  const QString text = v.typeId() == QMetaType::QString ? v.toString() : QString();
  std::string why;
  if (v.typeId() != QMetaType::QString) why = "is not a path";
  else if (text.isEmpty()) why = "is empty";
  else if (text.contains(QChar(0))) why = "holds a NUL character";
  else if (QFile::encodeName(text).size() > max_path_bytes)
    why = "is longer than " + std::to_string(max_path_bytes) + " bytes";
  if (why.empty()) return text;
  settings_problem(settings, key, shown_value(v) + " " + why + "; ignored");
  return std::nullopt;
}
