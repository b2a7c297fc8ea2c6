// The one list of editing tools: the tool column shows them in this order (the 3D effects only
// in the Tools menu), the editor chooses them by name.

#include <QColor>

#include "editor/tools/edit_tool.h"

namespace edit_tools {

std::unique_ptr<edit_tool> make_hand_tool();
std::unique_ptr<edit_tool> make_brush_tool(const std::string& name, std::optional<label_value> label, QColor dot);
std::unique_ptr<edit_tool> make_grow_tool();
std::unique_ptr<edit_tool> make_threshold_tool();
std::unique_ptr<edit_tool> make_fill_tool();
std::unique_ptr<edit_tool> make_delete_tool();
std::unique_ptr<edit_tool> make_margin_tool();
std::unique_ptr<edit_tool> make_smoothing_tool();
std::unique_ptr<edit_tool> make_islands_tool();
std::unique_ptr<edit_tool> make_logic_tool();
std::unique_ptr<edit_tool> make_hollow_tool();
std::unique_ptr<edit_tool> make_threshold_3d_tool();

const std::vector<std::unique_ptr<edit_tool>>& registry()
{
  static const std::vector<std::unique_ptr<edit_tool>> tools = [] {
    std::vector<std::unique_ptr<edit_tool>> t;
    t.push_back(make_hand_tool());
    t.push_back(make_brush_tool("erase", 0, Qt::black));
    t.push_back(make_brush_tool("green", 1, Qt::green));
    t.push_back(make_brush_tool("red", 2, Qt::red));
    t.push_back(make_brush_tool("blue", 3, Qt::blue));
    t.push_back(make_grow_tool());
    t.push_back(make_threshold_tool());
    t.push_back(make_fill_tool());
    t.push_back(make_delete_tool());
    t.push_back(make_margin_tool());
    t.push_back(make_smoothing_tool());
    t.push_back(make_islands_tool());
    t.push_back(make_logic_tool());
    t.push_back(make_hollow_tool());
    t.push_back(make_threshold_3d_tool());
    // Last: its button is the label chooser's, below the others.
    t.push_back(make_brush_tool("label", std::nullopt, QColor()));
    return t;
  }();
  return tools;
}

const edit_tool* find(std::string_view name)
{
  for (const auto& t : registry())
    if (t->name() == name) return t.get();
  return nullptr;
}

}  // namespace edit_tools
