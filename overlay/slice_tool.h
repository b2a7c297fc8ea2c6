#pragma once
/// What a slice graphic asks of the chosen editing tool: the left button's gesture on a slice
/// and the entries the tool adds to the context menu. The editing tools (editor/tools/) are
/// slice tools; the interface lives here because the slice graphics sit below the editor. A
/// bare action (action_tool) stands in where no editing tool was chosen.

#include <QStringList>
#include <cstdint>

#include "overlay/overlay_editing.h"

class welk_overlay;

/// Where and with what a gesture or a menu entry acts.
struct slice_tool_context {
  overlay_editing& editing;
  const welk_overlay& overlay;
  overlay_slice slice;
  blobs::pixel_point at;  // pixel units of slice (not rounded)
  int screen_x = 0, screen_y = 0;
};

class slice_tool {
 public:
  virtual ~slice_tool() = default;

  /// The editing model's gesture the left button runs by default.
  virtual overlay_action action() const = 0;
  /// Press, move and release of the left button; release is true when it ended a gesture,
  /// which the graphic records. By default the editing model's gesture of action(), with the
  /// overlay's paint value and brush.
  virtual void press(const slice_tool_context& c) const;
  virtual void move(const slice_tool_context& c) const;
  virtual bool release(const slice_tool_context& c) const;
  /// Entries the tool adds after the slice graphic's own in the context menu; none by default.
  virtual QStringList menu_entries() const { return {}; }
  /// Carries out entry n of menu_entries() for a right press described by c.
  virtual void menu_action(int n, const slice_tool_context& c) const
  {
    (void)n;
    (void)c;
  }
};

/// The plain tool of a bare action: its gesture and no menu entries.
const slice_tool& action_tool(overlay_action action);
