#pragma once
// This test executable started again as a helper process in a role (WELK_TEST_CHILD_ROLE). Its
// standard input stays an open pipe until the helper is ended, so a role may wait on it; the
// helper is killed when this object goes, so none outlives its test. A fresh process, not a fork:
// a fork of a process with threads (Qt's, the allocator's) can hang on a lock another thread held.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <csignal>
#include <sys/types.h>

namespace welk_test {

class helper_process {
 public:
  helper_process(const QString& role, const QStringList& arguments)
  {
    process_.start(QCoreApplication::applicationFilePath(), QStringList{"--child", role} + arguments);
  }
  ~helper_process()
  {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(30000);
    }
  }

  bool started() { return process_.waitForStarted(30000); }
  // The first line of standard output starting with prefix, without it; empty when the helper
  // ends first or a generous limit passes.
  QString line_starting(const QString& prefix)
  {
    QDeadlineTimer limit(120000);
    for (;;) {
      while (process_.canReadLine()) {
        const QString line = QString::fromLocal8Bit(process_.readLine()).trimmed();
        out_ += line + "\n";
        if (line.startsWith(prefix)) return line.mid(prefix.size());
      }
      if (process_.state() == QProcess::NotRunning || limit.hasExpired()) return QString();
      process_.waitForReadyRead(1000);
    }
  }
  // SIGKILL, as a crash or kill -9 ends the editor; waits until it is gone.
  bool kill_hard()
  {
    ::kill(pid_t(process_.processId()), SIGKILL);
    return process_.waitForFinished(60000) && process_.exitStatus() == QProcess::CrashExit;
  }
  // Waits for the helper to end by itself; true when it exited normally with code 0.
  bool finished_well()
  {
    if (!process_.waitForFinished(300000)) return false;
    out_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
  }
  // What it wrote, so far.
  QString out() const { return out_; }
  QString err() { return err_ += QString::fromLocal8Bit(process_.readAllStandardError()); }
  QProcess& process() { return process_; }

 private:
  QProcess process_;
  QString out_, err_;
};

}  // namespace welk_test
