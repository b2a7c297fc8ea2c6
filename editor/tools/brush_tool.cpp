// The brush: paints one label (or erases with 0) under a disk or ball along the drag. One tool
// each for erasing, green, red and blue, and one for the active label of the chooser.

#include <QCoreApplication>
#include <QColor>

#include "editor/editor_icons.h"
#include "editor/tools/edit_tool.h"
#include "overlay/welk_overlay.h"

namespace edit_tools {
namespace {

class brush_tool : public edit_tool {
 public:
  // label: the label painted, or none for the overlay's active label.
  brush_tool(std::string name, std::optional<label_value> label, QColor dot)
      : name_(std::move(name)), label_(label), dot_(dot)
  {
  }

  std::string name() const override { return name_; }
  QString title() const override
  {
    auto tr = [](const char* text) { return QCoreApplication::translate("welk_overlay_editor", text); };
    if (!label_) return tr("Paint the active label");
    switch (*label_) {
      case 0: return tr("Erase");
      case 1: return tr("Paint green");
      case 2: return tr("Paint red");
      case 3: return tr("Paint blue");
      default: return tr("Paint label %1").arg(*label_);
    }
  }
  overlay_action action() const override { return overlay_action::brush; }
  QIcon icon() const override { return label_ ? editor_icons::dot(dot_) : QIcon(); }
  QString tooltip() const override
  {
    auto tr = [](const char* text) { return QCoreApplication::translate("welk_overlay_editor", text); };
    if (!label_)
      return tr("Set Paint Mode\n") + tr("Click/Drag to paint the active label into overlay\n") +
             tr("Choose the label below");
    if (*label_ == 0) return tr("Set Erase Mode\n") + tr("Click/Drag to erase parts of overlay\n");
    return tr("Set Paint Mode\n") + tr("Click/Drag to paint into overlay\n");
  }
  setup chosen(const welk_overlay& overlay) const override
  {
    return {false, true, label_ ? *label_ : overlay.active_label()};
  }

 private:
  std::string name_;
  std::optional<label_value> label_;
  QColor dot_;
};

}  // namespace

std::unique_ptr<edit_tool> make_brush_tool(const std::string& name, std::optional<label_value> label, QColor dot)
{
  return std::make_unique<brush_tool>(name, label, dot);
}

}  // namespace edit_tools
