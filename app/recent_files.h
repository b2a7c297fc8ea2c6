#pragma once
// The images opened last, newest first, each with the overlay last loaded or saved over it.

#include <QString>
#include <QStringList>
#include <QVector>

class QSettings;

class recent_files {
 public:
  struct entry {
    QString image;
    QString overlay;  // empty when none was loaded or saved with the image
    bool operator==(const entry& o) const { return image == o.image && overlay == o.overlay; }
  };

  static constexpr int limit = 8;

  const QVector<entry>& entries() const { return entries_; }
  // Puts image first (its overlay kept when it was there already) and drops the oldest beyond
  // the limit. An empty path is ignored.
  void add_image(const QString& image);
  // Notes overlay with image, which comes first as by add_image.
  void set_overlay(const QString& image, const QString& overlay);
  // The overlay noted with image; empty when none or when image is not in the list.
  QString overlay_of(const QString& image) const;
  void clear() { entries_.clear(); }

  // Stored as an array "recent" of image/overlay pairs; reading takes the entries present in
  // index order (never as many as the stated size says) and keeps the first limit with an image,
  // without repeats. Each entry or value passed over is named in a line on standard error.
  void write(QSettings& settings) const;
  void read(QSettings& settings);

 private:
  int index_of(const QString& image) const;

  QVector<entry> entries_;
};
