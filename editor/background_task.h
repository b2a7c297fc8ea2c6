#pragma once
// Long work (reading or writing a volume) on a thread of its own, while the GUI thread goes on
// processing events: the views repaint and the window answers. The GUI thread waits in a local
// event loop, so the caller gets the result in order, as from a plain call. Every long job of the
// editor's files and labels runs through here. A window that wants to show the work attaches a
// window-modal progress dialog (show_dialog_over, from started()): it shows after half a second,
// with the fraction done where the work reports one, and a Cancel button.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>

#include "volume_io/volume_io.h"

class QProgressDialog;
class QWidget;

class background_task : public QObject {
  Q_OBJECT

 public:
  // label: what the dialog, once attached, shows.
  explicit background_task(const QString& label, QObject* parent = nullptr);
  ~background_task() override;

  // Runs work on a worker thread, giving it the progress to follow, and returns when it has
  // ended; false when it was cancelled meanwhile (its result is then to be dropped). What the
  // work throws is thrown here, on the caller's thread, after it has ended; std::bad_alloc also
  // when no thread can be started.
  bool run(const std::function<void(const imaging::io_progress&)>& work);

  // Asks the work to stop; run() then returns false.
  void cancel();
  bool cancelled() const { return cancel_.load(); }
  // Makes the progress dialog, window-modal over window's window; while run() runs. It is shown
  // only after the delay.
  void show_dialog_over(QWidget* window);
  // The dialog, once attached; null without one.
  QProgressDialog* dialog() const { return dialog_; }

  // Milliseconds before the dialog shows.
  static constexpr int dialog_delay_ms = 500;

 signals:
  // On the GUI thread, each fraction the work reported, in order.
  void progress(double fraction);
  // run() has started the work (emitted on the GUI thread, before the local event loop runs).
  void started();

 private:
  void update_dialog();

  QString label_;
  QProgressDialog* dialog_ = nullptr;
  std::atomic<bool> cancel_{false};
  std::atomic<int> latest_{-1};  // thousandths last reported; -1 while none
  QElapsedTimer clock_;
};
