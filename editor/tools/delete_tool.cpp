// Delete: a click on a blob deletes it (the 4-connected pixels of its label, this slice only).

#include <QCoreApplication>

#include "editor/editor_icons.h"
#include "editor/tools/edit_tool.h"

namespace edit_tools {
namespace {

class delete_tool : public edit_tool {
 public:
  std::string name() const override { return "delete"; }
  QString title() const override { return QCoreApplication::translate("welk_overlay_editor", "Delete blob"); }
  overlay_action action() const override { return overlay_action::remove; }
  QIcon icon() const override { return editor_icons::remove(Qt::green); }
  QString tooltip() const override
  {
    auto tr = [](const char* text) { return QCoreApplication::translate("welk_overlay_editor", text); };
    return tr("Set DeleteBlob Mode\n") + tr("Click on blob to delete it\n") + tr("Press & drag to move existing overlay");
  }
  setup chosen(const welk_overlay&) const override { return {false, true, std::nullopt}; }
};

}  // namespace

std::unique_ptr<edit_tool> make_delete_tool() { return std::make_unique<delete_tool>(); }

}  // namespace edit_tools
