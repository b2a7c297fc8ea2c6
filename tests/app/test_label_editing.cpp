// Labels edited in the window, through real events on the statistics panel: a colour picked by
// double-clicking it, a name and an opacity edited in place, a label added from its dialog; every
// edit reaches the overlay's label table, which the views and the chooser show.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTest>

#include "app/add_label_dialog.h"
#include "app/label_statistics_model.h"
#include "app_test_support.h"
#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "overlay/welk_overlay.h"

using namespace editor_test;
using app_test::scripted_tool;

namespace {

// Labels 1 and 3 present, so that the panel has two rows.
void paint_two_labels(welk_overlay_editor& e)
{
  volume& v = e.overlay().voxels().bytes();
  v(1, 1, 1) = 1;
  v(9, 9, 9) = 3;
  e.record_state();
}

QPoint centre_of(QTableView* t, int row, int column)
{
  return t->visualRect(t->model()->index(row, column)).center();
}

// A user's double-click as the widgets see it: press, release, press, double-click, release.
void double_click(QTableView* t, const QPoint& at)
{
  QWidget* port = t->viewport();
  QTest::mousePress(port, Qt::LeftButton, {}, at);
  QTest::mouseRelease(port, Qt::LeftButton, {}, at);
  QTest::mousePress(port, Qt::LeftButton, {}, at);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(at), port->mapToGlobal(QPointF(at)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(port, &dbl);
  QTest::mouseRelease(port, Qt::LeftButton, {}, at);
}

}  // namespace

class test_label_editing : public QObject {
  Q_OBJECT

  void open(scripted_tool& w)
  {
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    paint_two_labels(*w.editor());
    QCOMPARE(w.statistics_model()->rowCount(), 2);
    QTableView* t = w.statistics_table();
    // The rows laid out, wide enough to be hit.
    QTRY_VERIFY(t->visualRect(t->model()->index(1, label_statistics_model::ml_column)).isValid());
    QVERIFY2(t->viewport()->rect().contains(centre_of(t, 1, label_statistics_model::opacity_column)),
             qPrintable(QString("%1 %2").arg(t->viewport()->width()).arg(t->viewport()->height())));
  }

 private slots:
  void init() { QSettings().clear(); }

  // A double-click on a colour asks for one; the choice keeps the label's opacity, a cancel
  // changes nothing.
  void colour_by_double_click()
  {
    scripted_tool w;
    open(w);
    QTableView* t = w.statistics_table();
    label_table before = w.editor()->overlay().labels();
    before.set_entry(3, {{0, 0, 255, 128}, true, "", true});
    w.editor()->overlay().set_labels(before);
    w.colour_answers << QColor(200, 100, 50) << QColor();
    double_click(t, centre_of(t, 1, label_statistics_model::colour_column));
    QCOMPARE(w.colour_asked, QStringList{"Colour of label 3"});
    const label_rgba c = w.editor()->overlay().labels().colour(3);
    QCOMPARE((std::array<int, 4>{c.r, c.g, c.b, c.a}), (std::array<int, 4>{200, 100, 50, 128}));
    QCOMPARE(t->model()->index(1, label_statistics_model::colour_column).data(Qt::DecorationRole).value<QColor>().rgb(),
             QColor(w.editor()->overlay().label_colour(3)).rgb());
    const label_table picked = w.editor()->overlay().labels();
    double_click(t, centre_of(t, 1, label_statistics_model::colour_column));
    QCOMPARE(w.colour_asked.size(), 2);
    QVERIFY(w.editor()->overlay().labels() == picked);
    // Elsewhere a double-click asks for no colour.
    double_click(t, centre_of(t, 0, label_statistics_model::voxels_column));
    QCOMPARE(w.colour_asked.size(), 2);
  }

  // A name typed in place: the table, the chooser's list and the panel show it; Escape keeps
  // the old one.
  void name_in_place_data()
  {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enter");
    QTest::addColumn<QString>("name");
    QTest::newRow("typed") << "Hippocampus_L" << true << "Hippocampus_L";
    QTest::newRow("blanks around") << "  Amygdala R " << true << "Amygdala R";
    QTest::newRow("quotes") << "the \"odd\" one" << true << "the 'odd' one";
    QTest::newRow("escaped") << "Lost" << false << "Old";
  }
  void name_in_place()
  {
    QFETCH(QString, typed);
    QFETCH(bool, enter);
    QFETCH(QString, name);
    scripted_tool w;
    open(w);
    label_table t0 = w.editor()->overlay().labels();
    t0.set_entry(1, {{0, 255, 0, 255}, true, "Old", true});
    w.editor()->overlay().set_labels(t0);
    QTableView* t = w.statistics_table();
    double_click(t, centre_of(t, 0, label_statistics_model::name_column));
    auto* field = t->viewport()->findChild<QLineEdit*>();
    QVERIFY(field);
    QCOMPARE(field->text(), QString("Old"));
    field->selectAll();
    QTest::keyClicks(field, typed);
    QPointer<QLineEdit> open_field = field;
    QTest::keyClick(field, enter ? Qt::Key_Return : Qt::Key_Escape);
    // The view commits and closes its editor once back in the event loop.
    QTRY_VERIFY(!open_field || !open_field->isVisible());
    QCOMPARE(QString::fromStdString(w.editor()->overlay().labels().name(1)), name);
    QCOMPARE(t->model()->index(0, label_statistics_model::name_column).data().toString(), name);
    QComboBox* chooser = w.editor()->label_chooser();
    QCOMPARE(chooser->itemText(chooser->findData(1)), "1  " + name);
    // Only the name: the colour stays.
    QVERIFY(w.editor()->overlay().labels().colour(1) == t0.colour(1));
  }

  // The opacity in percent, typed in place, clamped to 0 to 100.
  void opacity_in_place_data()
  {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<QString>("shown");
    QTest::newRow("40") << "40" << 102 << "40 %";
    QTest::newRow("0") << "0" << 0 << "0 %";
    QTest::newRow("past 100") << "250" << 255 << "100 %";
  }
  void opacity_in_place()
  {
    QFETCH(QString, typed);
    QFETCH(int, alpha);
    QFETCH(QString, shown);
    scripted_tool w;
    open(w);
    QTableView* t = w.statistics_table();
    double_click(t, centre_of(t, 1, label_statistics_model::opacity_column));
    auto* field = t->viewport()->findChild<QSpinBox*>();
    QVERIFY(field);
    QCOMPARE(field->value(), 100);
    field->setRange(-1000, 1000);  // the clamp is the model's to do
    field->selectAll();
    QTest::keyClicks(field, typed);
    QPointer<QSpinBox> open_field = field;
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_VERIFY(!open_field || !open_field->isVisible());
    QCOMPARE(int(w.editor()->overlay().labels().colour(3).a), alpha);
    QCOMPARE(t->model()->index(1, label_statistics_model::opacity_column).data().toString(), shown);
  }

  // Edit → Add label proposes the first free value and that value's colour; the label added is
  // described with the name and colour given and becomes the brush's.
  void add_label()
  {
    scripted_tool w;
    open(w);
    label_table t0 = w.editor()->overlay().labels();
    t0.set_entry(2, {{9, 9, 9, 255}, true, "Two", true});
    w.editor()->overlay().set_labels(t0);
    table_label proposed = 0;
    QString note;
    w.colour_answers << QColor(10, 20, 30);
    w.add_label_answer = [&](add_label_dialog& d) {
      proposed = d.value();
      const label_rgba own = builtin_label_colour(std::uint8_t(d.value()));
      if (d.colour() != QColor(own.r, own.g, own.b)) return false;
      d.value_box()->setValue(2);
      note = d.note()->text();
      d.value_box()->setValue(7);
      QTest::keyClicks(d.name_box(), "Caudate_L");
      d.colour_button()->click();
      return true;
    };
    w.add_label_action()->trigger();
    QCOMPARE(int(proposed), 4);  // 1 and 3 present, 2 described
    QVERIFY2(note.contains("Two"), qPrintable(note));
    const label_table& t = w.editor()->overlay().labels();
    QCOMPARE(QString::fromStdString(t.name(7)), QString("Caudate_L"));
    const label_rgba c = t.colour(7);
    QCOMPARE((std::array<int, 4>{c.r, c.g, c.b, c.a}), (std::array<int, 4>{10, 20, 30, 255}));
    QCOMPARE(int(w.editor()->active_label()), 7);
    QCOMPARE(w.editor()->label_chooser()->currentText(), QString("7  Caudate_L"));
    QVERIFY(w.statusBar()->currentMessage().startsWith("Label 7 (Caudate_L) added"));

    // A cancelled dialog changes nothing.
    const label_table kept = t;
    w.add_label_answer = [](add_label_dialog&) { return false; };
    w.add_label_action()->trigger();
    QVERIFY(w.editor()->overlay().labels() == kept);
  }

  // Long names are cut in the panel, never its figures: the ml column stays in sight; the
  // chooser widens for names.
  void sizes_follow_the_names()
  {
    scripted_tool w;
    open(w);
    QComboBox* chooser = w.editor()->label_chooser();
    label_table t0 = w.editor()->overlay().labels();
    t0.set_entry(1, {{0, 255, 0, 255}, true, std::string(80, 'N'), true});
    t0.set_entry(3, {{0, 0, 255, 255}, true, "Frontal_Sup_Orb_L", true});
    w.editor()->overlay().set_labels(t0);
    QTableView* t = w.statistics_table();
    QTRY_VERIFY(t->isVisible());
    QApplication::processEvents();
    const int ml = label_statistics_model::ml_column;
    QVERIFY(t->columnViewportPosition(ml) >= 0);
    QVERIFY2(t->columnViewportPosition(ml) + t->columnWidth(ml) <= t->viewport()->width(),
             qPrintable(QString("%1 + %2 > %3").arg(t->columnViewportPosition(ml)).arg(t->columnWidth(ml)).arg(t->viewport()->width())));
    QVERIFY(chooser->sizeHint().width() >= chooser->fontMetrics().horizontalAdvance("3  Frontal_Sup_O"));
    QTRY_VERIFY(chooser->width() >= chooser->fontMetrics().horizontalAdvance("3  Frontal_Sup_O"));
  }
};

WELK_TEST_CLASS(test_label_editing)
#include "test_label_editing.moc"
