// 3D threshold: the active label becomes every voxel whose image value lies in a range (typed,
// or from Otsu's threshold up), in the whole image or within another label.

#include <QCheckBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>

#include "editor/overlay_document.h"
#include "editor/tools/edit_tool.h"
#include "editor/tools/effect_host.h"

namespace edit_tools {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("effects", text); }

class threshold_3d_tool : public effect_tool {
 public:
  std::string name() const override { return "threshold_3d"; }
  QString title() const override { return tr("Threshold in 3D"); }
  QIcon icon() const override { return effect_host::letter_icon("T"); }
  QString tooltip() const override
  {
    return tr(
        "Threshold in 3D: the active label becomes the voxels in an intensity range\nIn the image or within "
        "another label");
  }
  // Apply dereferences the document's image, which the tools that work on labels alone do not do.
  bool needs_image() const override { return true; }
  void add_rows(effect_host* host, QWidget* panel, QFormLayout* form) const override
  {
    // Makes one bound of the range. The range and decimals are set before the value because a spin
    // box starts with a maximum of 99.99, which would cut the defaults 100 and 255 down to it.
    auto make_value = [panel](const char* name, double value) {
      auto* box = new QDoubleSpinBox(panel);
      box->setObjectName(name);
      box->setRange(-1e9, 1e9);
      box->setDecimals(2);
      box->setValue(value);
      return box;
    };
    QDoubleSpinBox* low = make_value("low", 100);
    QDoubleSpinBox* high = make_value("high", 255);
    form->addRow(tr("From"), low);
    form->addRow(tr("To"), high);
    auto* otsu = new QCheckBox(tr("Otsu's threshold and above"), panel);
    otsu->setObjectName("otsu");
    form->addRow(otsu);
    // The typed bounds are only disabled, not cleared, so they are there again when the box is
    // unticked. They still go into the request beside the otsu flag.
    QObject::connect(otsu, &QCheckBox::toggled, panel, [low, high](bool on) {
      low->setEnabled(!on);
      high->setEnabled(!on);
    });
    auto* within = new QSpinBox(panel);
    within->setObjectName("within");
    within->setRange(0, int(imaging::max_label));
    // A spin box shows this text in place of its minimum, so 0, which no label uses here, reads as
    // "the whole image" and is also the starting choice.
    within->setSpecialValueText(tr("the whole image"));
    within->setToolTip(tr("Only voxels of this label take the active label; 0: the whole image"));
    form->addRow(tr("Within"), within);
    auto* apply = new QPushButton(tr("Apply"), panel);
    apply->setObjectName("apply");
    form->addRow(apply);
    QObject::connect(apply, &QPushButton::clicked, panel, [host, low, high, otsu, within] {
      overlay_document& doc = host->document();
      const imaging::volume_ptr& image = doc.image();
      const label_value label = doc.overlay().active_label();
      // The request is filled from the widgets once, at the click, and the label is fixed with it;
      // changes in the panel during the run do not reach the work.
      label_effects::threshold_request r;
      r.low = low->value();
      r.high = high->value();
      r.otsu = otsu->isChecked();
      r.within = label_value(within->value());
      label_effects::threshold_result got;
      host->run(
          tr("Threshold"),
          [&](label_effects::stop_flag stop) {
            // The whole result is kept in got, outside the lambda, because the host is handed only
            // the patch and the message also needs the bounds. The work therefore has to run
            // before the message is made.
            got = label_effects::threshold(doc.overlay().voxels(), *image, label, r, stop);
            return got.changes;
          },
          [&](const label_effects::patch& p) {
            // Shows the bounds from the result rather than those of the boxes, which say nothing
            // about the range when Otsu's threshold was asked for.
            return tr("Threshold %1 to %2 on label %3: %4 voxels added, %5 emptied")
                .arg(got.low)
                .arg(got.high)
                .arg(label)
                .arg(p.added)
                .arg(p.removed);
          });
    });
  }
};

}  // namespace

std::unique_ptr<edit_tool> make_threshold_3d_tool() { return std::make_unique<threshold_3d_tool>(); }

}  // namespace edit_tools
