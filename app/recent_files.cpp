/*
 * Keeps a short list of image paths, newest first, and carries it to and from QSettings. Additions
 * by the user's actions go through add_image, which leaves the image at the front, so set_overlay
 * can write to the first entry. Reading rebuilds the list from the groups found in the settings,
 * checks each one by itself and reports what it passes over instead of failing.
 */
#include "app/recent_files.h"

#include <QSettings>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/settings_file.h"

int recent_files::index_of(const QString& image) const
{
  for (int n = 0; n < entries_.size(); ++n)
    if (entries_[n].image == image) return n;
  return -1;
}

void recent_files::add_image(const QString& image)
{
  if (image.isEmpty()) return;
  entry e{image, QString()};
  const int at = index_of(image);
  // An image already listed is taken out with its overlay, so the prepend moves it and makes no
  // duplicate.
  if (at >= 0) e = entries_.takeAt(at);
  entries_.prepend(e);
  while (entries_.size() > limit) entries_.removeLast();
}

void recent_files::set_overlay(const QString& image, const QString& overlay)
{
  if (image.isEmpty()) return;
  add_image(image);
  // The empty path has returned above and add_image has put this image in front, so first() exists
  // and is its entry.
  entries_.first().overlay = overlay;
}

QString recent_files::overlay_of(const QString& image) const
{
  const int at = index_of(image);
  return at < 0 ? QString() : entries_[at].overlay;
}

void recent_files::write(QSettings& settings) const
{
  // Without this, entries of a longer list saved before could stay behind the new ones, and read
  // takes whatever entries are present.
  settings.remove("recent");
  settings.beginWriteArray("recent", int(entries_.size()));
  for (int n = 0; n < entries_.size(); ++n) {
    settings.setArrayIndex(n);
    settings.setValue("image", entries_[n].image);
    settings.setValue("overlay", entries_[n].overlay);
  }
  settings.endArray();
}

void recent_files::read(QSettings& settings)
{
  entries_.clear();
  // The entries present, by their index, whatever size the list states: a stated size only
  // bounds a loop, and a wrong one would make that loop long.
  settings.beginGroup("recent");
  const QStringList groups = settings.childGroups();
  const bool size_given = settings.contains("size");
  const QVariant stated = settings.value("size");
  settings.endGroup();
  std::vector<std::pair<int, QString>> present;
  for (const QString& g : groups) {
    bool ok = false;
    const int at = g.toInt(&ok);
    // QSettings numbers array entries from 1. Turning the number back into text rejects spellings
    // such as "01", which would name index 1 a second time.
    if (ok && at >= 1 && QString::number(at) == g) present.emplace_back(at, g);
    else settings_problem(settings, "recent/" + g, "is no entry of the list; ignored");
  }
  // Pairs compare by number first, so entry 10 comes after 2, which an order by text would
  // reverse.
  std::sort(present.begin(), present.end());
  bool ok = false;
  const int size = stated.toInt(&ok);
  if (size_given && (!ok || size != int(present.size())))
    settings_problem(settings, "recent/size",
                     shown_value(stated) + " is not the number of entries present, " + std::to_string(present.size()) +
                         "; ignored");

  std::size_t n = 0;
  // Entries skipped below don't count towards the limit. n outlives the loop to tell whether some
  // were left over.
  for (; n < present.size() && entries_.size() < limit; ++n) {
    const QString group = "recent/" + present[n].second;
    const std::optional<QString> image = settings_path(settings, group + "/image");
    if (!image) {
      // settings_path has already reported a malformed value, so only an absent one needs a line
      // here.
      if (!settings.contains(group + "/image")) settings_problem(settings, group, "has no image; ignored");
      continue;
    }
    if (index_of(*image) >= 0) {
      settings_problem(settings, group + "/image", shown_value(*image) + " is listed already; ignored");
      continue;
    }
    const QString overlay_key = group + "/overlay";
    // The writer stores an empty overlay for an image without one.
    const QVariant overlay = settings.value(overlay_key);
    const bool no_overlay = !overlay.isValid() || (overlay.typeId() == QMetaType::QString && overlay.toString().isEmpty());
    const std::optional<QString> path = no_overlay ? std::nullopt : settings_path(settings, overlay_key);
    entries_.append({*image, path.value_or(QString())});
  }
  if (n < present.size())
    settings_problem(settings, "recent",
                     "holds " + std::to_string(present.size()) + " entries, more than " + std::to_string(limit) +
                         "; the rest ignored");
}
