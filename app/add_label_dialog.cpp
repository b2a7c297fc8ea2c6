/*
 * Collects a value, a name and a colour for one label and leaves the label table itself unchanged.
 * Every change of the value runs follow_value, which rewrites the note and, until a colour has
 * been picked through the button, the swatch as well. The result is read back through value(),
 * name() and colour(). The table is held by reference, so it must outlive the dialog.
 */
#include "app/add_label_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <limits>

add_label_dialog::add_label_dialog(const label_table& labels, std::function<QColor(const QColor&)> pick, QWidget* parent)
    : QDialog(parent), labels_(labels), pick_(std::move(pick))
{
  setWindowTitle(tr("Add label"));
  value_ = new QSpinBox(this);
  value_->setRange(1, int(std::numeric_limits<table_label>::max()));
  name_ = new QLineEdit(this);
  name_->setPlaceholderText(tr("no name"));
  colour_button_ = new QPushButton(this);
  colour_button_->setIconSize(QSize(32, 16));
  note_ = new QLabel(this);
  note_->setWordWrap(true);

  auto* form = new QFormLayout;
  form->addRow(tr("&Value:"), value_);
  form->addRow(tr("&Name:"), name_);
  form->addRow(tr("&Colour:"), colour_button_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(note_);
  layout->addWidget(buttons);

  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(value_, &QSpinBox::valueChanged, this, &add_label_dialog::follow_value);
  // A missing picker or an invalid colour, which is how a cancelled pick arrives, leaves both the
  // swatch and colour_chosen_ as they were.
  connect(colour_button_, &QPushButton::clicked, this, [this] {
    if (!pick_) return;
    const QColor c = pick_(colour_);
    if (!c.isValid()) return;
    // Set here and not in set_colour, because follow_value calls set_colour too and would
    // otherwise stop the swatch from following the value.
    colour_chosen_ = true;
    set_colour(c);
  });
  // setRange moved the box from 0 to 1 before the signal was connected, so the first note and
  // swatch need this direct call.
  follow_value();
}

table_label add_label_dialog::value() const { return table_label(value_->value()); }

QString add_label_dialog::name() const { return name_->text().trimmed(); }

void add_label_dialog::set_colour(const QColor& colour)
{
  colour_ = colour;
  QPixmap swatch(32, 16);
  swatch.fill(colour);
  colour_button_->setIcon(swatch);
  colour_button_->setText(colour.name());
}

void add_label_dialog::follow_value()
{
  const table_label v = value();
  // The value's own look until the user picks one.
  if (!colour_chosen_) {
    const label_rgba c = labels_.colour(v);
    set_colour(QColor(c.r, c.g, c.b));
  }
  const std::string& existing = labels_.name(v);
  // The number is filled in before the name, so a "%1" inside a label's name is not taken for a
  // placeholder.
  note_->setText(labels_.is_builtin(v) ? QString()
                 : existing.empty()    ? tr("Label %1 is described already: its looks are replaced.").arg(v)
                                       : tr("Label %1 is \"%2\" now: its name and colour are replaced.")
                                          .arg(v)
                                          .arg(QString::fromStdString(existing)));
}

table_label add_label_dialog::first_free(const label_table& labels, const std::function<bool(table_label)>& present)
{
  // 1 to 3 have their own dots in the tool column: a new label starts past them.
  for (unsigned v = 4; v <= std::numeric_limits<table_label>::max(); ++v) {
    const table_label label = table_label(v);
    // With an empty present function only the table decides. If 4 is listed and 5 is present, the
    // result is 6, provided that 6 is built in and unlisted.
    if (labels.is_builtin(label) && !labels.listed(label) && !(present && present(label))) return label;
  }
  return 1;
}
