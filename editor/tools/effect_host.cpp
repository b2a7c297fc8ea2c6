/*
 * Shows the chosen effect's options panel and carries its work to the document. show_tool() asks
 * the tool for a panel, effect_tool::options_panel() finds the host again by walking up the
 * parents, and the panel's controls then call run(). run() computes a patch first and writes it to
 * the overlay in a second step, so a refusal or a cancel leaves the labels alone. A table from
 * overlay to host serves callers that have only the overlay.
 */
#include "editor/tools/effect_host.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "editor/overlay_document.h"
#include "editor/tools/edit_tool.h"
#include "imaging/slice.h"
#include "overlay/welk_overlay.h"

namespace edit_tools {

namespace {

// Holds one host per overlay, keyed by address; a second host made for the same overlay would take
// over the entry.
std::map<const welk_overlay*, effect_host*>& hosts()
{
  static std::map<const welk_overlay*, effect_host*> m;
  return m;
}

}  // namespace

// The overlay's address is kept apart from document_ so that the destructor can erase its entry
// without touching the document.
effect_host::effect_host(overlay_document& document, QWidget* parent)
    : QWidget(parent), document_(document), overlay_(&document.overlay())
{
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  line_ = new QLabel(this);
  line_->setWordWrap(true);
  column->addWidget(line_);
  column->addStretch(1);
  hosts()[overlay_] = this;
  hide();
}

// The document may be gone already (the editor's member goes before its child widgets).
effect_host::~effect_host() { hosts().erase(overlay_); }

effect_host* effect_host::of(const QWidget* w)
{
  for (; w; w = w->parentWidget())
    if (auto* h = qobject_cast<effect_host*>(const_cast<QWidget*>(w))) return h;
  return nullptr;
}

effect_host* effect_host::of(const welk_overlay& overlay)
{
  const auto found = hosts().find(&overlay);
  return found == hosts().end() ? nullptr : found->second;
}

void effect_host::show_tool(const edit_tool* tool)
{
  // The callback goes before the panel it may refer to, and before options_panel(), so that the
  // new panel can set its own.
  on_click = nullptr;
  delete panel_;
  panel_ = tool ? tool->options_panel(this) : nullptr;
  line_->clear();
  if (panel_) static_cast<QVBoxLayout*>(layout())->insertWidget(0, panel_);
  // One width for every panel, so that the views keep theirs from one effect to the next.
  if (panel_) setFixedWidth(std::max(230, panel_->sizeHint().width()));
  setVisible(panel_ != nullptr);
}

void effect_host::say(const QString& line)
{
  last_line_ = line;
  line_->setText(line);
  document_.messages().say(line);
}

bool effect_host::run(const QString& title, const std::function<label_effects::patch(label_effects::stop_flag)>& work,
                      const std::function<QString(const label_effects::patch&)>& describe)
{
  if (document_.busy() || document_.overlay().locked()) {
    say(tr("%1: wait for the work under way to end").arg(title));
    return false;
  }
  // p is shared by both lambdas and read after the call, so apply_edit_in_background() must be
  // through with them when it returns.
  label_effects::patch p;
  const bool done = document_.apply_edit_in_background(
      tr("%1\u2026").arg(title), title.toLower(),
      [&](label_effects::stop_flag stop) { p = work(stop); },
      [&](welk_overlay& overlay) {
        if (!p.refusal.empty() || p.cancelled || p.changed == 0) return;
        // Room for the patch's largest label is made before the patch is written, and only the box
        // that apply() reports is announced.
        overlay.make_room_for(p.largest);
        const imaging::box changed = label_effects::apply(p, overlay.voxels());
        if (!changed.empty()) overlay.announce_change_in(changed);
      });
  if (!done) {
    say(tr("%1 cancelled: the labels are as they were").arg(title));
    return false;
  }
  if (!p.refusal.empty()) {
    say(tr("%1 not done: %2").arg(title, QString::fromStdString(p.refusal)));
    return false;
  }
  say(describe(p));
  // A patch that changed nothing still has its line said, but counts as false.
  return p.changed > 0;
}

std::optional<std::array<unsigned, 3>> effect_host::voxel_at(const slice_tool_context& c)
{
  const imaging::label_volume& v = c.overlay.voxels();
  const std::optional<imaging::slice_frame> a = imaging::slice_axes(c.slice.format);
  if (!a || v.empty()) return std::nullopt;
  const std::array<unsigned, 3> n{v.ni(), v.nj(), v.nk()};
  const long col = imaging::cell_index(c.at.x), row = imaging::cell_index(c.at.y);
  const long nc = long(n[std::size_t(a->column)]), nr = long(n[std::size_t(a->row)]);
  const long nn = long(n[std::size_t(a->normal)]);
  // The test is made on signed values: a press left of the slice gives a negative column, which as
  // unsigned would wrap to a huge index.
  if (col < 0 || row < 0 || col >= nc || row >= nr || c.slice.index < 0 || c.slice.index >= nn) return std::nullopt;
  std::array<unsigned, 3> voxel{};
  // A flipped axis counts from the far end: with 100 columns, column 10 on the slice is voxel 99 -
  // 10 = 89.
  voxel[std::size_t(a->column)] = unsigned(a->flip_column ? nc - 1 - col : col);
  voxel[std::size_t(a->row)] = unsigned(a->flip_row ? nr - 1 - row : row);
  voxel[std::size_t(a->normal)] = unsigned(c.slice.index);
  return voxel;
}

QSpinBox* effect_host::active_label_box(overlay_document& document, QWidget* parent)
{
  auto* box = new QSpinBox(parent);
  // The range starts at 1, since 0 is the erasing label and no effect can act on it.
  box->setRange(1, int(imaging::max_label));
  welk_overlay& overlay = document.overlay();
  box->setValue(overlay.active_label());
  box->setToolTip(tr("The label the effect acts on: the active label"));
  // Connected after setValue(), so making the box does not set the label. With the overlay as
  // context, the connection ends when either the box or the overlay goes.
  connect(box, &QSpinBox::valueChanged, &overlay, [&overlay](int v) { overlay.set_active_label(label_value(v)); });
  connect(&overlay, &welk_overlay::active_label_changed, box, [box](label_value v) {
    // The comparison ends the round trip: a label set from the box comes back as the value already
    // shown.
    if (box->value() != int(v)) box->setValue(int(v));
  });
  return box;
}

QWidget* effect_host::make_panel(effect_host& host, QWidget* parent, const QString& title, QFormLayout*& form)
{
  auto* panel = new QGroupBox(title, parent);
  form = new QFormLayout(panel);
  form->addRow(tr("Label"), active_label_box(host.document(), panel));
  return panel;
}

QIcon effect_host::letter_icon(const QString& letter)
{
  QPixmap pixmap(32, 32);
  // A new QPixmap has undefined pixels; clearing it keeps the corners around the square
  // transparent.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(40, 40, 40), 1.5));
  painter.setBrush(QColor(120, 200, 120));
  painter.drawRoundedRect(QRectF(2, 2, 28, 28), 5, 5);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(18);
  painter.setFont(font);
  painter.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, letter);
  return QIcon(pixmap);
}

QWidget* effect_tool::options_panel(QWidget* parent) const
{
  effect_host* host = effect_host::of(parent);
  // Outside a host there is no document to act on, so no panel is made.
  if (!host) return nullptr;
  QFormLayout* form = nullptr;
  QWidget* panel = effect_host::make_panel(*host, parent, panel_title(), form);
  add_rows(host, panel, form);
  return panel;
}

}  // namespace edit_tools
