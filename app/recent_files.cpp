#include "app/recent_files.h"

#include <QSettings>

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
  if (at >= 0) e = entries_.takeAt(at);
  entries_.prepend(e);
  while (entries_.size() > limit) entries_.removeLast();
}

void recent_files::set_overlay(const QString& image, const QString& overlay)
{
  if (image.isEmpty()) return;
  add_image(image);
  entries_.first().overlay = overlay;
}

QString recent_files::overlay_of(const QString& image) const
{
  const int at = index_of(image);
  return at < 0 ? QString() : entries_[at].overlay;
}

void recent_files::write(QSettings& settings) const
{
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
  const int n = settings.beginReadArray("recent");
  for (int at = 0; at < n && entries_.size() < limit; ++at) {
    settings.setArrayIndex(at);
    const entry e{settings.value("image").toString(), settings.value("overlay").toString()};
    if (e.image.isEmpty() || index_of(e.image) >= 0) continue;
    entries_.append(e);
  }
  settings.endArray();
}
