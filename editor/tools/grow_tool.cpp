// Grow: a press on a blob grows it into neighbouring pixels that look alike; a drag keeps
// growing.

#include <QCoreApplication>

#include "editor/editor_icons.h"
#include "editor/tools/edit_tool.h"

namespace edit_tools {
namespace {

class grow_tool : public edit_tool {
 public:
  std::string name() const override { return "grow"; }
  QString title() const override { return QCoreApplication::translate("welk_overlay_editor", "Grow blob"); }
  overlay_action action() const override { return overlay_action::grow; }
  QIcon icon() const override { return editor_icons::grow(Qt::green); }
  QString tooltip() const override
  {
    auto tr = [](const char* text) { return QCoreApplication::translate("welk_overlay_editor", text); };
    return tr("Set GrowBlob Mode\n") + tr("Click to grow a blob\n") + tr("Press & drag to move existing overlay");
  }
  bool needs_image() const override { return true; }
  setup chosen(const welk_overlay&) const override { return {false, true, std::nullopt}; }
};

}  // namespace

std::unique_ptr<edit_tool> make_grow_tool() { return std::make_unique<grow_tool>(); }

}  // namespace edit_tools
