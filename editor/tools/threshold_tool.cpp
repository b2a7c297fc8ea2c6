// Threshold: a press on a blob and a drag left or right; pixels above the threshold get the
// next label.

#include <QCoreApplication>

#include "editor/editor_icons.h"
#include "editor/tools/edit_tool.h"

namespace edit_tools {
namespace {

class threshold_tool : public edit_tool {
 public:
  std::string name() const override { return "threshold"; }
  QString title() const override { return QCoreApplication::translate("welk_overlay_editor", "Threshold blob"); }
  overlay_action action() const override { return overlay_action::threshold; }
  QIcon icon() const override { return editor_icons::threshold(Qt::green); }
  QString tooltip() const override
  {
    auto tr = [](const char* text) { return QCoreApplication::translate("welk_overlay_editor", text); };
    return tr("Set Threshold Blob Mode\n") + tr("Click on blob to threshold within it\n") +
           tr("Hold and drag left/right to change threshold.");
  }
  bool needs_image() const override { return true; }
  setup chosen(const welk_overlay&) const override { return {false, true, std::nullopt}; }
};

}  // namespace

std::unique_ptr<edit_tool> make_threshold_tool() { return std::make_unique<threshold_tool>(); }

}  // namespace edit_tools
