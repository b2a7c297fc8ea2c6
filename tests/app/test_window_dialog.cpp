// View → Window and level on the real window: typed windows, the CT presets and the image's
// percentiles; the window stays on its values from slice to slice, the keys still move it, and
// Shift+T gives the robust window.

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "app_test_support.h"
#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"

using namespace editor_test;
using app_test::scripted_tool;

class test_window_dialog : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString ramp_;

  // Every slice a window's display shows, in every view.
  static void verify_window(welk_overlay_editor_tool& w, double black, double white)
  {
    for (int n = 1; n <= 3; ++n) {
      const welk_slice_display* d = w.editor()->display()->display(n);
      QVERIFY2(std::fabs(d->black_value() - black) < 1e-6 && std::fabs(d->white_value() - white) < 1e-6,
               qPrintable(QString("view %1: %2 to %3, not %4 to %5").arg(n).arg(d->black_value()).arg(d->white_value()).arg(black).arg(white)));
    }
  }

 private slots:
  void initTestCase()
  {
    QVERIFY(dir_.isValid());
    // Values 0 to 199 in steps of one along i, j and k together: each slice its own span.
    imaging::view3d<std::uint8_t> v(10, 10, 2);
    for (unsigned k = 0; k < 2; ++k)
      for (unsigned j = 0; j < 10; ++j)
        for (unsigned i = 0; i < 10; ++i) v(i, j, k) = std::uint8_t(i + 10 * j + 100 * k);
    ramp_ = app_test::write_volume(dir_.filePath("ramp.nii"), 1, 1, 1);
    console_capture quiet;
    QVERIFY(imaging::save_volume(v, {1.0, 1.0, 1.0}, QFile::encodeName(ramp_).toStdString()));
  }
  void init() { QSettings().clear(); }

  // Each preset puts its values in the fields; OK applies them to the three views.
  void presets_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("black");
    QTest::addColumn<double>("white");
    QTest::newRow("brain") << "CT brain (80 / 40)" << 0.0 << 80.0;
    QTest::newRow("soft tissue") << "CT soft tissue (400 / 40)" << -160.0 << 240.0;
    QTest::newRow("bone") << "CT bone (2000 / 500)" << -500.0 << 1500.0;
    QTest::newRow("lung") << "CT lung (1500 / -600)" << -1350.0 << 150.0;
    QTest::newRow("full range") << "Full range" << 0.0 << 199.0;
    QTest::newRow("0.5 to 99.5 %") << "0.5 to 99.5 % of the values" << 1.0 << 198.0;
    QTest::newRow("1 to 99 %") << "1 to 99 % of the values" << 2.0 << 197.0;
  }
  void presets()
  {
    QFETCH(QString, name);
    QFETCH(double, black);
    QFETCH(double, white);
    scripted_tool w;
    {
      console_capture quiet;
      w.load_image(ramp_);
    }
    w.window_answer = [&](window_dialog& d) {
      QComboBox* box = d.preset_box();
      const int index = box->findText(name);
      QVERIFY(index > 0);
      box->setCurrentIndex(index);
      emit box->activated(index);
      QCOMPARE(d.black_box()->value(), black);
      QCOMPARE(d.white_box()->value(), white);
      QCOMPARE(d.width_box()->value(), white - black);
      QCOMPARE(d.level_box()->value(), (black + white) / 2);
      d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    };
    w.window_action()->trigger();
    verify_window(w, black, white);
    QVERIFY(w.statusBar()->currentMessage().startsWith("Window "));
  }

  // Typed as width and level; the window stays on its values in other slices, and a key moves
  // it from there.
  void typed_window_stays_from_slice_to_slice()
  {
    scripted_tool w;
    {
      console_capture quiet;
      w.load_image(ramp_);
    }
    w.window_answer = [&](window_dialog& d) {
      d.width_box()->setValue(60);
      d.level_box()->setValue(90);
      QCOMPARE(d.black_box()->value(), 60.0);
      QCOMPARE(d.white_box()->value(), 120.0);
      d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply)->click();
    };
    w.window_action()->trigger();
    verify_window(w, 60, 120);
    welk_slice_display* d = w.editor()->display()->display(1);
    d->go_to_last_slice();
    verify_window(w, 60, 120);
    QTest::keyClick(d->view(), Qt::Key_W);
    QVERIFY(d->black_value() > 60);
    QVERIFY(w.statusBar()->currentMessage().startsWith("Window "));
    // Cancelled: nothing changes.
    const double black = d->black_value();
    w.window_answer = [](window_dialog& d) { d.black_box()->setValue(-5); };
    w.window_action()->trigger();
    QCOMPARE(d->black_value(), black);
  }

  // Shift+T in a slice view: the robust window, named in the status bar.
  void shift_t_gives_the_robust_window()
  {
    scripted_tool w;
    {
      console_capture quiet;
      w.load_image(ramp_);
    }
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::keyClick(w.editor()->display()->display(2)->view(), Qt::Key_T, Qt::ShiftModifier);
    verify_window(w, 1, 198);
    QVERIFY2(w.statusBar()->currentMessage().startsWith("0.5 to 99.5 % of the values: Window 197 "),
             qPrintable(w.statusBar()->currentMessage()));
    // T alone keeps its meaning: the slice's own histogram window.
    QTest::keyClick(w.editor()->display()->display(2)->view(), Qt::Key_T);
    QVERIFY(w.editor()->display()->display(2)->auto_window());
  }
};

WELK_TEST_CLASS(test_window_dialog)
#include "test_window_dialog.moc"
