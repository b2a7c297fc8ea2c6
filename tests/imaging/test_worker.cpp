// The worker thread facility: work runs on a thread of its own, its end is signalled on the
// owner's thread, what it throws reaches whoever waits, and a thread that cannot start is
// reported at once, with nothing left running.

#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/test_registry.h"
#include "imaging/worker.h"

class test_worker : public QObject {
  Q_OBJECT

 private slots:
  void work_runs_and_its_end_is_signalled()
  {
    imaging::worker w;
    QSignalSpy finished(&w, &imaging::worker::finished);
    std::atomic<QThread*> ran_on{nullptr};
    w.start([&] { ran_on = QThread::currentThread(); });
    QVERIFY(w.busy());
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(w.done());
    QVERIFY(ran_on.load() && ran_on.load() != QThread::currentThread());
    w.wait();
    QVERIFY(!w.busy());
    // Another piece of work on the same worker.
    std::atomic<int> runs{0};
    w.start([&] { ++runs; });
    QVERIFY(finished.wait(30000));
    w.wait();
    QCOMPARE(runs.load(), 1);
  }

  void what_the_work_throws_reaches_the_waiter_data()
  {
    QTest::addColumn<QString>("thrown");
    QTest::newRow("nothing") << "";
    QTest::newRow("a runtime error") << "runtime_error";
    QTest::newRow("no memory") << "bad_alloc";
  }
  void what_the_work_throws_reaches_the_waiter()
  {
    QFETCH(QString, thrown);
    imaging::worker w;
    QSignalSpy finished(&w, &imaging::worker::finished);
    w.start([thrown] {
      if (thrown == "runtime_error") throw std::runtime_error("the work failed");
      if (thrown == "bad_alloc") throw std::bad_alloc();
    });
    QVERIFY(finished.wait(30000));
    QString caught;
    try {
      w.wait();
    } catch (const std::bad_alloc&) {
      caught = "bad_alloc";
    } catch (const std::runtime_error& e) {
      caught = "runtime_error";
      QCOMPARE(QString(e.what()), QString("the work failed"));
    }
    QCOMPARE(caught, thrown);
    // Thrown once: the work is let go of with it.
    QVERIFY(!w.busy());
    w.wait();
  }

  // Waiting takes the work: its end is not signalled after that, even when the notice was
  // already on its way.
  void waited_work_is_not_signalled()
  {
    imaging::worker w;
    QSignalSpy finished(&w, &imaging::worker::finished);
    w.start([] {});
    w.wait();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(&w);
    QCOMPARE(finished.count(), 0);
  }

  // A thread the system will not make (here: one asked for with too small a stack) is
  // reported by start(), which runs nothing; the worker stays usable.
  void a_thread_that_cannot_start_is_reported()
  {
    imaging::worker w;
    QSignalSpy finished(&w, &imaging::worker::finished);
    std::atomic<bool> ran{false};
    w.set_stack_size(1);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("QThread::start"));
    bool reported = false;
    try {
      w.start([&] { ran = true; });
    } catch (const std::system_error& e) {
      reported = true;
      QVERIFY(QString(e.what()).contains("cannot start a thread"));
    }
    QVERIFY(reported);
    QVERIFY(!w.busy());
    QVERIFY(!w.done());
    w.wait();
    QCoreApplication::processEvents();
    QVERIFY(!ran);
    QCOMPARE(finished.count(), 0);

    w.set_stack_size(0);
    w.start([&] { ran = true; });
    w.wait();
    QVERIFY(ran);
  }

  // The worker does not go while its work runs: what the work uses stays until it ends.
  void going_waits_for_the_work()
  {
    std::atomic<bool> ended{false};
    {
      imaging::worker w;
      w.start([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ended = true;
      });
    }
    QVERIFY(ended);
  }
};

WELK_TEST_CLASS(test_worker)
#include "test_worker.moc"
