// Margin: grows or shrinks the active label by a distance in mm, Euclidean over the voxels'
// widths; growing claims empty voxels only.

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QPushButton>

#include "editor/overlay_document.h"
#include "editor/tools/edit_tool.h"
#include "editor/tools/effect_host.h"

namespace edit_tools {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("effects", text); }

class margin_tool : public effect_tool {
 public:
  std::string name() const override { return "margin"; }
  QString title() const override { return tr("Margin"); }
  QIcon icon() const override { return effect_host::letter_icon("M"); }
  QString tooltip() const override
  {
    return tr("Margin: grow or shrink the active label in 3D\nBy a distance in mm (negative shrinks)");
  }
  void add_rows(effect_host* host, QWidget* panel, QFormLayout* form) const override
  {
    auto* mm = new QDoubleSpinBox(panel);
    mm->setObjectName("margin_mm");
    // One signed number serves both directions. Zero is allowed and is reported as growth by 0
    // voxels or more, since the message below tests d >= 0.
    mm->setRange(-200, 200);
    mm->setDecimals(2);
    mm->setSingleStep(0.5);
    mm->setValue(2);
    mm->setSuffix(tr(" mm"));
    mm->setToolTip(tr("Positive grows the label into empty voxels, negative shrinks it"));
    form->addRow(tr("Distance"), mm);
    auto* apply = new QPushButton(tr("Apply"), panel);
    apply->setObjectName("apply");
    form->addRow(apply);
    // Label, distance and widths are taken when Apply is clicked and held in locals, which both
    // lambdas use by reference; the work and the message therefore agree whatever happens to the
    // panel meanwhile.
    QObject::connect(apply, &QPushButton::clicked, panel, [host, mm] {
      overlay_document& doc = host->document();
      const label_value label = doc.overlay().active_label();
      const double d = mm->value();
      const label_effects::widths w = doc.overlay().voxel_width();
      host->run(
          tr("Margin"),
          [&](label_effects::stop_flag stop) {
            // The widths turn mm into voxels for each axis: with widths of 0.5, 0.5 and 2 mm, a
            // margin of 2 mm reaches 4 voxels along the first two axes but only 1 along the third.
            return label_effects::margin(doc.overlay().voxels(), label, d, w, stop);
          },
          [&](const label_effects::patch& p) {
            // Only the count that fits the sign is shown: 2 gives "Margin 2 mm on label 1: 300
            // voxels added", and -1.5 gives the sentence with the removed voxels.
            return d >= 0 ? tr("Margin %1 mm on label %2: %3 voxels added").arg(d).arg(label).arg(p.added)
                          : tr("Margin %1 mm on label %2: %3 voxels removed").arg(d).arg(label).arg(p.removed);
          });
    });
  }
};

}  // namespace

std::unique_ptr<edit_tool> make_margin_tool() { return std::make_unique<margin_tool>(); }

}  // namespace edit_tools
