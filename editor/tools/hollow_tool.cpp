// Hollow: keeps a shell of the active label of a thickness in mm, inside its outline, outside
// it or centred on it.

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QPushButton>

#include "editor/overlay_document.h"
#include "editor/tools/edit_tool.h"
#include "editor/tools/effect_host.h"

namespace edit_tools {
namespace {

// Gives this file's texts the translation context "effects"; the tool class has no Q_OBJECT and so
// no tr() of its own.
QString tr(const char* text) { return QCoreApplication::translate("effects", text); }

class hollow_tool : public effect_tool {
 public:
  std::string name() const override { return "hollow"; }
  QString title() const override { return tr("Hollow"); }
  QIcon icon() const override { return effect_host::letter_icon("H"); }
  QString tooltip() const override { return tr("Hollow: keep a shell of the active label\nOf a thickness in mm"); }
  void add_rows(effect_host* host, QWidget* panel, QFormLayout* form) const override
  {
    auto* mm = new QDoubleSpinBox(panel);
    mm->setObjectName("thickness_mm");
    // The lower bound is the smallest step two decimals can show, so a thickness of 0 cannot be
    // entered.
    mm->setRange(0.01, 200);
    mm->setDecimals(2);
    mm->setSingleStep(0.5);
    mm->setValue(2);
    mm->setSuffix(tr(" mm"));
    form->addRow(tr("Thickness"), mm);
    auto* side = new QComboBox(panel);
    side->setObjectName("side");
    // The order is part of the code: Apply casts the index to label_effects::shell_side, so the
    // entries must follow its enumerators.
    side->addItems({tr("Inside"), tr("Outside"), tr("Centred")});
    side->setToolTip(tr("Where the shell lies: inside the outline, outside it, or half each"));
    form->addRow(tr("Shell"), side);
    auto* apply = new QPushButton(tr("Apply"), panel);
    apply->setObjectName("apply");
    form->addRow(apply);
    // The panel is the connection's context and owns mm and side, so the captured pointers last as
    // long as the connection.
    QObject::connect(apply, &QPushButton::clicked, panel, [host, mm, side] {
      overlay_document& doc = host->document();
      // Label, thickness, side and voxel widths are read here, before run(), so that the work on
      // the other thread uses fixed values and touches no widget.
      const label_value label = doc.overlay().active_label();
      const double t = mm->value();
      const auto where = label_effects::shell_side(side->currentIndex());
      const label_effects::widths w = doc.overlay().voxel_width();
      host->run(
          tr("Hollow"),
          [&](label_effects::stop_flag stop) {
            return label_effects::hollow(doc.overlay().voxels(), label, t, where, w, stop);
          },
          [&](const label_effects::patch& p) {
            // Each arg() fills the lowest marker left: 2, 3, 120 and 0 give "Hollow 2 mm on label
            // 3: 120 voxels emptied, 0 added".
            return tr("Hollow %1 mm on label %2: %3 voxels emptied, %4 added")
                .arg(t)
                .arg(label)
                .arg(p.removed)
                .arg(p.added);
          });
    });
  }
};

}  // namespace

std::unique_ptr<edit_tool> make_hollow_tool() { return std::make_unique<hollow_tool>(); }

}  // namespace edit_tools
