#include "editor/background_task.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <system_error>

#include "imaging/worker.h"

background_task::background_task(const QString& label, QObject* parent) : QObject(parent), label_(label) {}

background_task::~background_task() { delete dialog_; }

void background_task::cancel() { cancel_.store(true); }

bool background_task::run(const std::function<void(const imaging::io_progress&)>& work)
{
  imaging::io_progress progress;
  progress.cancel = &cancel_;
  progress.report = [this](double f) {
    latest_.store(int(f * 1000));
    QMetaObject::invokeMethod(this, [this, f] { emit this->progress(f); }, Qt::QueuedConnection);
  };

  imaging::worker thread;
  QEventLoop loop;
  connect(&thread, &imaging::worker::finished, &loop, &QEventLoop::quit);
  // The dialog's value is set from a timer, never from each report: setValue on a shown modal
  // dialog processes events, which must not nest once per report.
  QTimer ticker;
  ticker.setInterval(100);
  connect(&ticker, &QTimer::timeout, this, &background_task::update_dialog);
  clock_.start();
  try {
    thread.start([&work, &progress] { work(progress); });
  } catch (const std::system_error&) {
    // No thread for it: the callers' out-of-memory path says so.
    throw std::bad_alloc();
  }
  ticker.start();
  emit started();
  if (!thread.done()) loop.exec();
  // What the work threw is thrown once its last reports are in.
  std::exception_ptr thrown;
  try {
    thread.wait();
  } catch (...) {
    thrown = std::current_exception();
  }
  ticker.stop();
  // The work's last reports are still queued: deliver them before the result.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  if (dialog_) dialog_->hide();
  if (thrown) std::rethrow_exception(thrown);
  return !cancel_.load();
}

void background_task::show_dialog_over(QWidget* window)
{
  if (dialog_) return;
  dialog_ = new QProgressDialog(label_, tr("Cancel"), 0, 0, window ? window->window() : nullptr);
  dialog_->setWindowModality(Qt::WindowModal);
  dialog_->setAutoClose(false);
  dialog_->setAutoReset(false);
  // Shown by the timer, not by the dialog's own guess from the first values.
  dialog_->setMinimumDuration(std::numeric_limits<int>::max());
  dialog_->hide();
  connect(dialog_, &QProgressDialog::canceled, this, &background_task::cancel);
}

void background_task::update_dialog()
{
  if (!dialog_ || cancel_.load()) return;
  if (!dialog_->isVisible()) {
    if (clock_.elapsed() < dialog_delay_ms) return;
    dialog_->show();
  }
  const int done = latest_.load();
  if (done < 0) return;
  if (dialog_->maximum() != 1000) dialog_->setRange(0, 1000);
  if (dialog_->value() != done) dialog_->setValue(done);
}
