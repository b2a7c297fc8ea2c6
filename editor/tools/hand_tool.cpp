// The hand: a drag pans the views, a click moves the cross-hairs; the labels are left alone.

#include <QCoreApplication>

#include "editor/editor_icons.h"
#include "editor/tools/edit_tool.h"

namespace edit_tools {
namespace {

class hand_tool : public edit_tool {
 public:
  std::string name() const override { return "hand"; }
  QString title() const override { return QCoreApplication::translate("welk_overlay_editor", "Hand"); }
  overlay_action action() const override { return overlay_action::brush; }
  QIcon icon() const override { return editor_icons::drag(); }
  QString tooltip() const override { return "Set Drag Mode\nDrag overlay/view"; }
  setup chosen(const welk_overlay&) const override { return {true, false, std::nullopt}; }
};

}  // namespace

std::unique_ptr<edit_tool> make_hand_tool() { return std::make_unique<hand_tool>(); }

}  // namespace edit_tools
