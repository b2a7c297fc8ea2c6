/*
 * Keeps a combo box and a brush button in step with the overlay's active label. The overlay's
 * signals lead to update(), which works out the labels to list and refreshes box and button. A
 * choice goes the other way: picked or typed, it leaves as chosen(), and nothing here sets the
 * active label itself.
 */
#include "editor/label_chooser.h"

#include <algorithm>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <optional>

#include "editor/editor_icons.h"
#include "editor/reporter.h"
#include "overlay/label_statistics.h"
#include "overlay/welk_overlay.h"

namespace {

QString entry_text(const label_table& table, label_value label)
{
  const std::string& name = table.name(label);
  // The name is put in last, so a percent sign in it is not taken for a place marker.
  return name.empty() ? QString::number(label) : QString("%1  %2").arg(label).arg(QString::fromStdString(name));
}

}  // namespace

label_chooser::label_chooser(welk_overlay* overlay, const label_counts* counts, reporter* messages, QWidget* parent)
    : QWidget(parent), overlay_(overlay), counts_(counts), messages_(messages)
{
  button_ = new QToolButton(this);
  button_->setIconSize(QSize(32, 32));
  button_->setContentsMargins(0, 0, 0, 0);
  button_->setCheckable(true);
  button_->setToolTip(tr("Set Paint Mode\n") + tr("Click/Drag to paint the active label into overlay\n") +
                      tr("Choose the label below"));

  box_ = new QComboBox(this);
  // Comes before the calls on the line edit, which exists only in an editable box.
  box_->setEditable(true);
  // A typed label is chosen, not added to the list; no completion, which could turn "25" into
  // "250" under the user's fingers.
  box_->setInsertPolicy(QComboBox::NoInsert);
  box_->setCompleter(nullptr);
  box_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  box_->setMinimumContentsLength(3);
  box_->setMaxVisibleItems(24);
  box_->setToolTip(tr("Active label: choose one, or type a value from 1 to 65535 or a name\n"
                      "and press Enter; the brush then paints it"));
  // Each item carries its label as data, since the row number says nothing about the value.
  connect(box_, qOverload<int>(&QComboBox::activated), this,
          [this](int index) { emit chosen(label_value(box_->itemData(index).toInt())); });
  connect(box_->lineEdit(), &QLineEdit::returnPressed, this, &label_chooser::choose_typed);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(button_);
  layout->addWidget(box_);

  connect(overlay_, &welk_overlay::labels_changed, this, &label_chooser::update);
  connect(overlay_, &welk_overlay::active_label_changed, this, &label_chooser::update);
  update();
}

void label_chooser::update()
{
  const label_table& table = overlay_->labels();
  const label_value active = overlay_->active_label();
  std::vector<label_value> listed = table.described_values();
  // Labels 1 to 3 are listed without asking the counts, others only when voxels have them: with a
  // span of 10 and only label 7 present, this adds 1, 2, 3 and 7. The counter is wider than a
  // label, so it can pass 65535 and end the loop.
  for (unsigned v = 1; v < std::max(4u, counts_->span()); ++v)
    if (v <= 3 || (*counts_)[label_value(v)] > 0) listed.push_back(label_value(v));
  listed.push_back(active);
  // A label can come from several sources, and unique drops only neighbouring duplicates, hence
  // the sort first.
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  const QSignalBlocker quiet(box_);
  // When only the active label moved within the same list, the items stay and just the selection,
  // text and button below change.
  if (listed != listed_ || version_ != overlay_->labels_version()) {
    box_->clear();
    for (const label_value label : listed)
      box_->addItem(editor_icons::label_swatch(QColor(overlay_->label_colour(label))), entry_text(table, label),
                    int(label));
    // The list as wide as its entries, however narrow the tool column.
    box_->view()->setMinimumWidth(box_->view()->sizeHintForColumn(0) + 24);
    listed_ = std::move(listed);
    version_ = overlay_->labels_version();
  }
  // The active label was added above, so its entry is found.
  box_->setCurrentIndex(box_->findData(int(active)));
  box_->setEditText(entry_text(table, active));
  // The value and the start of the name, however narrow the box.
  box_->lineEdit()->setCursorPosition(0);
  button_->setIcon(editor_icons::label_square(QColor(overlay_->label_colour(active))));
}

void label_chooser::choose_typed()
{
  const QString typed = box_->lineEdit()->text();
  const std::optional<label_value> label = label_for_text(overlay_->labels(), typed.toStdString());
  if (!label) {
    messages_->log("\"" + typed + "\" is no label: type a value from 1 to 65535 or a label's name");
    QToolTip::showText(box_->mapToGlobal(QPoint(0, box_->height())),
                       tr("No label \"%1\": type a value from 1 to 65535 or a label's name").arg(typed), box_);
    // Puts the active label's entry back in place of the refused text, which the message and
    // tooltip have already used.
    update();
    return;
  }
  emit chosen(*label);
}
