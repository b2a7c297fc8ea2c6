#pragma once
/// An editing tool of the tool column and the Tools menu: what it looks like, and what choosing
/// it does to the views and the overlay. As a slice_tool it is what the slice graphics run for
/// the left button and the context menu's last entries (by default the editing model's gesture
/// of its action()). A new tool is one file here and one line in tool_registry.cpp.

#include <QIcon>
#include <QKeySequence>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/slice_tool.h"

class QWidget;
class welk_overlay;

namespace edit_tools {

/// How the views and the overlay take the mouse while a tool is chosen.
struct setup {
  bool pans = false;   // a drag pans the views, a click moves the cross-hairs
  bool edits = false;  // left presses on the overlay run the tool
  std::optional<label_value> paint;  // the brush's label (0 erases), when the tool sets one
};

class edit_tool : public slice_tool {
 public:
  virtual ~edit_tool() = default;

  /// The name the editor, the menus and the command line know the tool by.
  virtual std::string name() const = 0;
  /// The Tools menu's entry.
  virtual QString title() const = 0;
  virtual QIcon icon() const = 0;
  virtual QString tooltip() const = 0;
  virtual QKeySequence shortcut() const { return {}; }
  /// Whether it reads the image under the labels (growing, thresholding).
  virtual bool needs_image() const { return false; }
  /// The tool's options below the column, made on demand; none by default.
  virtual QWidget* options_panel(QWidget* parent) const
  {
    (void)parent;
    return nullptr;
  }
  /// Whether the tool column shows a button for it; the 3D effects are chosen from the Tools menu.
  virtual bool in_column() const { return true; }
  /// What choosing it sets up; overlay gives the active label to a tool that paints it.
  virtual setup chosen(const welk_overlay& overlay) const = 0;
};

/// Every tool, in the tool column's order.
const std::vector<std::unique_ptr<edit_tool>>& registry();
/// The tool of this name, or null.
const edit_tool* find(std::string_view name);

}  // namespace edit_tools
