// Islands: the connected parts of the active label in 3D (6-connected by default, or 26): keep
// the largest, remove the small ones, split them into new labels, or keep the one clicked.

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QPushButton>
#include <QTimer>
#include <cmath>

#include "editor/overlay_document.h"
#include "editor/tools/edit_tool.h"
#include "editor/tools/effect_host.h"

namespace edit_tools {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("effects", text); }

// The sentence about new labels is added only when r.new_labels is not zero, so r.first_new is
// read only when there is a first new label to name.
QString counts(const label_effects::islands_result& r, label_value label, label_effects::connectivity c)
{
  QString line = tr("Islands of label %1 (%2-connected): %3 found, %4 kept, %5 emptied")
                     .arg(label)
                     .arg(int(c))
                     .arg(r.islands)
                     .arg(r.kept)
                     .arg(r.emptied);
  if (r.new_labels) line += tr(", %1 new labels from %2").arg(r.new_labels).arg(r.first_new);
  return line;
}

// Runs request on the active label through host.
void run_islands(effect_host& host, label_effects::islands_request request)
{
  // The active label is read once, before the work starts, so the work and the message speak of
  // the same label even if another one is chosen while the host's event loop runs. Both lambdas
  // hold this function's locals by reference, so host.run has to be done with them when it
  // returns.
  overlay_document& doc = host.document();
  const label_value label = doc.overlay().active_label();
  label_effects::islands_result r;
  host.run(
      tr("Islands"),
      [&](label_effects::stop_flag stop) {
        // The host takes only the patch; the whole result stays in r because the message needs the
        // island counts, which the patch passed to the second lambda does not supply here.
        r = label_effects::islands(doc.overlay().voxels(), label, request, stop);
        return r.changes;
      },
      [&](const label_effects::patch&) { return counts(r, label, request.connected); });
}

class islands_tool : public effect_tool {
 public:
  std::string name() const override { return "islands"; }
  QString title() const override { return tr("Islands"); }
  overlay_action action() const override { return overlay_action::fill; }
  QIcon icon() const override { return effect_host::letter_icon("I"); }
  QString tooltip() const override
  {
    return tr(
        "Islands: keep the largest, remove small ones, split, or keep the one clicked\nConnected parts of the "
        "active label in 3D");
  }
  // The empty paint value makes select_tool leave the active label alone, so a click works on the
  // label chosen before this tool.
  setup chosen(const welk_overlay&) const override { return {false, true, std::nullopt}; }

  // A left click keeps the island under it when the panel asks for that.
  void press(const slice_tool_context& c) const override
  {
    effect_host* host = effect_host::of(c.overlay);
    // on_click is set only while the panel's action is the clicked island; with any other action a
    // press does nothing.
    if (!host || !host->on_click) return;
    const std::optional<std::array<unsigned, 3>> voxel = effect_host::voxel_at(c);
    if (!voxel) return;
    // After the press has been handled: the work runs a local event loop.
    QTimer::singleShot(0, host, [host, v = *voxel] {
      // Tested again because the action may have changed between the press and this call, which
      // clears the handler. With host as the timer's context, Qt drops the call if the host is
      // gone by then.
      if (host->on_click) host->on_click(v);
    });
  }
  void move(const slice_tool_context&) const override {}
  bool release(const slice_tool_context&) const override { return false; }

  void add_rows(effect_host* host, QWidget* panel, QFormLayout* form) const override
  {
    auto* action = new QComboBox(panel);
    action->setObjectName("action");
    // The item order has to follow island_action: the index is cast straight to it, here and in
    // follow.
    action->addItems({tr("Keep the largest"), tr("Remove small islands"), tr("Split into new labels"),
                      tr("Keep the island clicked")});
    form->addRow(tr("Action"), action);
    auto* size = new QDoubleSpinBox(panel);
    size->setObjectName("min_size");
    // The range comes before the value, since a spin box starts with a maximum of 99.99 and would
    // cut the default of 100 down to it.
    size->setRange(1, 1e9);
    size->setDecimals(1);
    size->setValue(100);
    auto* unit = new QComboBox(panel);
    unit->setObjectName("unit");
    unit->addItems({tr("voxels"), tr("mm³")});
    form->addRow(tr("Smaller than"), size);
    form->addRow(QString(), unit);
    auto* connected = new QComboBox(panel);
    connected->setObjectName("connectivity");
    connected->addItems({tr("6 (faces)"), tr("26 (and corners)")});
    connected->setToolTip(tr("6: voxels sharing a face are connected; 26: also an edge or a corner"));
    form->addRow(tr("Connected"), connected);
    auto* apply = new QPushButton(tr("Apply"), panel);
    apply->setObjectName("apply");
    form->addRow(apply);

    // Reads the widgets when it is called, not when the panel is built, so Apply and a click both
    // use the settings of that moment.
    auto request = [host, action, size, unit, connected] {
      label_effects::islands_request r;
      r.action = label_effects::island_action(action->currentIndex());
      r.connected =
          connected->currentIndex() == 0 ? label_effects::connectivity::faces : label_effects::connectivity::all;
      double n = size->value();
      if (unit->currentIndex() == 1) {
        const auto& w = host->document().overlay().voxel_width();
        // Turns mm³ into whole voxels, rounding up: with voxels of 3 mm³, "smaller than 10 mm³"
        // gives 3.33 and so 4, since 3 voxels (9 mm³) are smaller and 4 (12 mm³) are not. The 1e-9
        // keeps rounding noise out: 200.0000000001 stays 200 instead of becoming 201.
        n = std::ceil(n / (w[0] * w[1] * w[2]) - 1e-9);
      }
      r.min_voxels = std::size_t(std::max(1.0, n));
      return r;
    };
    // Fits the panel to action n: the size and its unit count only for removing small islands, and
    // Apply gives way to a click in a view when one island is to be kept.
    auto follow = [host, action, size, unit, apply, request](int n) {
      const bool pick = label_effects::island_action(n) == label_effects::island_action::keep_at;
      size->setEnabled(label_effects::island_action(n) == label_effects::island_action::remove_small);
      unit->setEnabled(size->isEnabled());
      apply->setEnabled(!pick);
      apply->setText(pick ? tr("Click an island in a view") : tr("Apply"));
      // Cleared first, so that a handler from an earlier choice cannot act on clicks once another
      // action is chosen. The new handler points at this panel's widgets and is usable only as
      // long as they exist.
      host->on_click = nullptr;
      if (pick)
        host->on_click = [host, request](const std::array<unsigned, 3>& voxel) {
          label_effects::islands_request r = request();
          r.at = voxel;
          run_islands(*host, r);
        };
    };
    QObject::connect(action, &QComboBox::currentIndexChanged, panel, follow);
    // The first item was selected before the connection existed, so the starting state has to be
    // set by hand.
    follow(action->currentIndex());
    // Needs no voxel in the request: the button is disabled while the action is the one that takes
    // a clicked island.
    QObject::connect(apply, &QPushButton::clicked, panel, [host, request] { run_islands(*host, request()); });
  }
};

}  // namespace

std::unique_ptr<edit_tool> make_islands_tool() { return std::make_unique<islands_tool>(); }

}  // namespace edit_tools
