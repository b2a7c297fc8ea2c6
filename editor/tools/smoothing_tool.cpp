// Smoothing: median, opening, closing or Gaussian of the active label's mask, sizes in mm over
// the voxels' widths; the label claims empty voxels only.

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

#include "editor/overlay_document.h"
#include "editor/tools/edit_tool.h"
#include "editor/tools/effect_host.h"
#include "overlay/label_smoothing.h"

namespace edit_tools {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("effects", text); }

class smoothing_tool : public effect_tool {
 public:
  std::string name() const override { return "smoothing"; }
  QString title() const override { return tr("Smoothing"); }
  QIcon icon() const override { return effect_host::letter_icon("S"); }
  QString tooltip() const override
  {
    return tr("Smoothing: median, opening, closing or Gaussian of the active label in 3D\nSizes in mm");
  }
  void add_rows(effect_host* host, QWidget* panel, QFormLayout* form) const override
  {
    auto* how = new QComboBox(panel);
    how->setObjectName("method");
    // The order has to follow label_smoothing::method, because Apply casts the index to it; the
    // Gaussian's place, 3, is also used below to rename the size row.
    how->addItems({tr("Median"), tr("Opening"), tr("Closing"), tr("Gaussian")});
    how->setToolTip(tr("Median: the majority in a ball; opening removes thin parts, closing fills narrow gaps; "
                       "Gaussian blurs the outline"));
    form->addRow(tr("Method"), how);
    auto* mm = new QDoubleSpinBox(panel);
    mm->setObjectName("smoothing_mm");
    // The lower limit of 0.01 is the smallest step two decimals can show, so the size passed on is
    // never zero or negative.
    mm->setRange(0.01, 100);
    mm->setDecimals(2);
    mm->setSingleStep(0.5);
    mm->setValue(2);
    mm->setSuffix(tr(" mm"));
    form->addRow(tr("Radius"), mm);
    // The same box holds a radius for the first three methods and the Gaussian's sigma for the
    // fourth; only its label changes, so 2 mm stays 2 mm when the method does. The form made the
    // label itself from the row's text, hence the lookup and the cast. The list starts at Median,
    // which fits the "Radius" already shown.
    QObject::connect(how, &QComboBox::currentIndexChanged, panel, [form, mm](int index) {
      if (QWidget* l = form->labelForField(mm))
        if (auto* label = qobject_cast<QLabel*>(l)) label->setText(index == 3 ? tr("Sigma") : tr("Radius"));
    });
    auto* apply = new QPushButton(tr("Apply"), panel);
    apply->setObjectName("apply");
    form->addRow(apply);
    QObject::connect(apply, &QPushButton::clicked, panel, [host, mm, how] {
      overlay_document& doc = host->document();
      const label_value label = doc.overlay().active_label();
      // Size, method and text are read before the run, so the work and its message describe one
      // choice even if the panel is changed while it runs.
      const double size = mm->value();
      const auto m = label_smoothing::method(how->currentIndex());
      const QString what = how->currentText();
      const label_effects::widths w = doc.overlay().voxel_width();
      host->run(
          tr("Smoothing"),
          [&](label_effects::stop_flag stop) {
            // The size goes in as mm together with the widths, so voxels that are longer along one
            // axis are smoothed over the same distance there, in fewer steps.
            return label_smoothing::smooth(doc.overlay().voxels(), label, m, size, w, stop);
          },
          [&](const label_effects::patch& p) {
            // Both counts are reported because a method may change the mask either way: closing
            // fills gaps, opening takes thin parts off, and the median and the Gaussian can do
            // both.
            return tr("%1 %2 mm on label %3: %4 voxels added, %5 emptied")
                .arg(what)
                .arg(size)
                .arg(label)
                .arg(p.added)
                .arg(p.removed);
          });
    });
  }
};

}  // namespace

std::unique_ptr<edit_tool> make_smoothing_tool() { return std::make_unique<smoothing_tool>(); }

}  // namespace edit_tools
