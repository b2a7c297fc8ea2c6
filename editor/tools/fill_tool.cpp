// Fill: a click on a blob fills its holes (enclosed pixels of any label) with its label.

#include <QCoreApplication>

#include "editor/editor_icons.h"
#include "editor/tools/edit_tool.h"

namespace edit_tools {
namespace {

class fill_tool : public edit_tool {
 public:
  std::string name() const override { return "fill"; }
  QString title() const override { return QCoreApplication::translate("welk_overlay_editor", "Fill blob"); }
  overlay_action action() const override { return overlay_action::fill; }
  QIcon icon() const override { return editor_icons::fill(Qt::green); }
  QString tooltip() const override
  {
    auto tr = [](const char* text) { return QCoreApplication::translate("welk_overlay_editor", text); };
    return tr("Set FillBlob Mode\n") + tr("Click on blob to fill in any holes\n") +
           tr("Press & drag to move existing overlay");
  }
  setup chosen(const welk_overlay&) const override { return {false, true, std::nullopt}; }
};

}  // namespace

std::unique_ptr<edit_tool> make_fill_tool() { return std::make_unique<fill_tool>(); }

}  // namespace edit_tools
