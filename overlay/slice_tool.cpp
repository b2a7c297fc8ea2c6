/*
 * Runs a left-button gesture by passing its context to the editing model under the tool's
 * action(), and supplies ready-made tools for bare actions.
 */
#include "overlay/slice_tool.h"

#include "overlay/welk_overlay.h"

void slice_tool::press(const slice_tool_context& c) const
{
  c.editing.press(action(), c.slice, c.at, c.screen_x, c.screen_y, c.overlay.paint_value(), c.overlay.brush());
}

void slice_tool::move(const slice_tool_context& c) const
{
  c.editing.move(action(), c.slice, c.at, c.screen_x, c.screen_y, c.overlay.paint_value(), c.overlay.brush());
}

bool slice_tool::release(const slice_tool_context& c) const
{
  return c.editing.release(action(), c.slice, c.at, c.screen_x, c.screen_y);
}

namespace {

class plain_tool : public slice_tool {
 public:
  explicit plain_tool(overlay_action a) : action_(a) {}
  overlay_action action() const override { return action_; }

 private:
  overlay_action action_;
};

}  // namespace

const slice_tool& action_tool(overlay_action action)
{
  // Built on the first call and kept until the program ends, so a caller may hold the address, as
  // welk_overlay::set_tool does.
  static const plain_tool tools[] = {plain_tool(overlay_action::brush), plain_tool(overlay_action::grow),
                                     plain_tool(overlay_action::threshold), plain_tool(overlay_action::fill),
                                     plain_tool(overlay_action::remove)};
  for (const plain_tool& t : tools)
    if (t.action() == action) return t;
  // An action missing from the table gets the first entry, so brush has to stay at the front.
  return tools[0];
}
