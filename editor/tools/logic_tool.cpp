// Logic: copy, add, subtract, intersect between the active label and another; invert within the
// image; clear.

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>

#include "editor/overlay_document.h"
#include "editor/tools/edit_tool.h"
#include "editor/tools/effect_host.h"

namespace edit_tools {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("effects", text); }

class logic_tool : public effect_tool {
 public:
  std::string name() const override { return "logic"; }
  QString title() const override { return tr("Logic between labels"); }
  QIcon icon() const override { return effect_host::letter_icon("L"); }
  QString tooltip() const override
  {
    return tr("Logic: copy, add, subtract, intersect, invert or clear the active label\nWith another label");
  }
  QString panel_title() const override { return tr("Logic"); }
  void add_rows(effect_host* host, QWidget* panel, QFormLayout* form) const override
  {
    auto* op = new QComboBox(panel);
    op->setObjectName("operation");
    // The order has to follow logic_op, to which Apply casts the index; the first four items are
    // the ones that use the other label.
    op->addItems({tr("Copy the other label"), tr("Add the other label"), tr("Subtract the other label"),
                  tr("Intersect with the other label"), tr("Invert within the image"), tr("Clear")});
    form->addRow(tr("Operation"), op);
    auto* other = new QSpinBox(panel);
    other->setObjectName("other_label");
    // Starts at 1, so the empty value 0 cannot be picked as the other label.
    other->setRange(1, int(imaging::max_label));
    other->setValue(2);
    form->addRow(tr("Other label"), other);
    // Indexes 0 to 3 (copy, add, subtract, intersect) read the other label; 4 (invert) and 5
    // (clear) do not, so the box is greyed out. The list starts at 0 with the box enabled, so no
    // first call is needed.
    QObject::connect(op, &QComboBox::currentIndexChanged, other, [other](int n) { other->setEnabled(n < 4); });
    auto* apply = new QPushButton(tr("Apply"), panel);
    apply->setObjectName("apply");
    form->addRow(apply);
    QObject::connect(apply, &QPushButton::clicked, panel, [host, op, other] {
      overlay_document& doc = host->document();
      // Labels, operation and its text are copied before the run, so a change in the panel during
      // the work cannot make the message differ from what was done. b is passed for invert and
      // clear too, where the box is disabled but keeps its number.
      const label_value a = doc.overlay().active_label(), b = label_value(other->value());
      const auto what = label_effects::logic_op(op->currentIndex());
      const QString name = op->currentText();
      host->run(
          tr("Logic"),
          [&](label_effects::stop_flag stop) { return label_effects::logic(doc.overlay().voxels(), a, b, what, stop); },
          [&](const label_effects::patch& p) {
            if (what == label_effects::logic_op::subtract)
              return tr("Subtract: labels %1 and %2 share no voxel; nothing changed").arg(a).arg(b);
            // The operation's text is put in lower case because it stands inside the sentence, as
            // in "Logic, add the other label, label 1 (other 2): 500 voxels added, 0 emptied".
            return tr("Logic, %1, label %2 (other %3): %4 voxels added, %5 emptied")
                .arg(name.toLower())
                .arg(a)
                .arg(b)
                .arg(p.added)
                .arg(p.removed);
          });
    });
  }
};

}  // namespace

std::unique_ptr<edit_tool> make_logic_tool() { return std::make_unique<logic_tool>(); }

}  // namespace edit_tools
