#pragma once
// The main window with its dialogs answered from a script, and small volume files, for the
// window's tests.

#include <QColor>
#include <QDateTime>
#include <functional>
#include <QFile>
#include <QPair>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "app/add_label_dialog.h"
#include "app/path_utils.h"
#include "app/window_dialog.h"
#include "app/welk_overlay_editor_tool.h"
#include "editor/editor_test_support.h"
#include "volume_io/volume_io.h"

namespace app_test {

// The window with its file dialogs answered from a script; an empty answer is a cancel.
class scripted_tool : public welk_overlay_editor_tool {
 public:
  struct question {
    QString caption;
    std::string dir;      // where the dialog starts (the proposal's folder for a save)
    bool save = false;
    bool folder = false;  // a choice of directory
    QStringList filters;
    QString proposal;     // the name a save dialog proposes
  };
  QStringList answers;
  // The filter "chosen" with each save answer; without one the offered default stays.
  QStringList chosen_filters;
  std::vector<question> asked;
  // Answers to "replace this file?", and the files asked about; no answer is a no.
  QList<bool> replace_answers;
  QStringList replace_asked;
  // Answers to "save the unsaved labels?", and the image names asked about; no answer cancels.
  QList<unsaved_answer> unsaved_answers;
  QStringList unsaved_asked;
  // Answers to "restore the kept labels?", and what was asked; no answer restores, as closing
  // the box does.
  QList<bool> restore_answers;
  QStringList restore_asked;
  QList<QDateTime> restore_times;
  // The labels file named with each, and when it was written (empty and invalid for none).
  QStringList restore_labels_files;
  QList<QDateTime> restore_labels_times;
  // Answers to "save in a format that loses the direction?", and the names asked about; no
  // answer cancels.
  QList<lossy_answer> lossy_answers;
  QStringList lossy_asked;
  // The same for several files at once: each question's files.
  QList<QStringList> replace_files_asked;
  // Answers to "which colour?" (an invalid colour cancels; no answer cancels), and the titles
  // asked with.
  QList<QColor> colour_answers;
  QStringList colour_asked;
  // Fills in and answers Edit → Add label's dialog; without it the dialog is cancelled.
  std::function<bool(add_label_dialog&)> add_label_answer;
  // Works View → Window and level's dialog, shown; without it the dialog is closed unused.
  std::function<void(window_dialog&)> window_answer;
  // Each refusal the window showed, as its box's caption and text, in order.
  QList<QPair<QString, QString>> refusals;

 protected:
  QString ask_open_file(const QString& caption, const std::string& dir, const QStringList& filters) override
  {
    asked.push_back({caption, dir, false, false, filters, QString()});
    return next();
  }
  QString ask_save_file(const QString& caption, const QString& proposal, const QStringList& filters,
                        QString* chosen_filter) override
  {
    asked.push_back({caption, path_dirname(proposal.toStdString()), true, false, filters, proposal});
    if (!chosen_filters.isEmpty() && chosen_filter) *chosen_filter = chosen_filters.takeFirst();
    return next();
  }
  QString ask_directory(const QString& caption, const std::string& dir) override
  {
    asked.push_back({caption, dir, false, true, {}, QString()});
    return next();
  }
  bool ask_replace(const QString& path) override
  {
    replace_asked << path;
    return !replace_answers.isEmpty() && replace_answers.takeFirst();
  }
  unsaved_answer ask_unsaved(const QString& image_name) override
  {
    unsaved_asked << image_name;
    return unsaved_answers.isEmpty() ? unsaved_answer::cancel : unsaved_answers.takeFirst();
  }
  bool ask_restore(const QString& image_name, const QDateTime& written, const QString& labels_file,
                   const QDateTime& labels_written) override
  {
    restore_asked << image_name;
    restore_times << written;
    restore_labels_files << labels_file;
    restore_labels_times << labels_written;
    return restore_answers.isEmpty() || restore_answers.takeFirst();
  }
  lossy_answer ask_lossy_format(const QString& name, const QString&) override
  {
    lossy_asked << name;
    return lossy_answers.isEmpty() ? lossy_answer::cancel : lossy_answers.takeFirst();
  }
  QColor ask_colour(const QColor&, const QString& title) override
  {
    colour_asked << title;
    return colour_answers.isEmpty() ? QColor() : colour_answers.takeFirst();
  }
  bool ask_new_label(add_label_dialog& dialog) override { return add_label_answer && add_label_answer(dialog); }
  void run_window_dialog(window_dialog& dialog) override
  {
    dialog.show();
    if (window_answer) window_answer(dialog);
    dialog.close();
  }
  void refused(const QString& caption, const QString& reason) override { refusals.append({caption, reason}); }
  bool ask_replace_files(const QString&, const QStringList& paths) override
  {
    replace_files_asked << paths;
    return !replace_answers.isEmpty() && replace_answers.takeFirst();
  }

 private:
  QString next() { return answers.isEmpty() ? QString() : answers.takeFirst(); }
};

// A ni x nj x nk label file all of value label; the path, or empty on failure.
inline QString write_volume(const QString& path, unsigned ni, unsigned nj, unsigned nk, std::uint8_t label = 0)
{
  imaging::view3d<std::uint8_t> v(ni, nj, nk);
  v.fill(label);
  editor_test::console_capture quiet;
  return imaging::save_volume(v, {1.0, 1.0, 1.0}, QFile::encodeName(path).toStdString()) ? path : QString();
}

}  // namespace app_test
