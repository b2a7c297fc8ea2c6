/*
 * Walks saved splitter and window layouts value by value and returns a phrase for the first
 * problem met, or an empty string. For a window, window_state_reader::problem checks the header
 * and hands each marked section to a method of its own. These methods share one stream, so each
 * must consume exactly the bytes of its section, or the next marker is read from the wrong place.
 * The first failure is kept in why_ and ends the loops over sections and items. Names and counts
 * are compared with the docks and tool bars the window has at that moment, so these must exist and
 * carry their object names before the check.
 */
#include "app/layout_states.h"

#include <QDataStream>
#include <QDockWidget>
#include <QMainWindow>
#include <QSplitter>
#include <QStringList>
#include <QToolBar>
#include <algorithm>
#include <array>

namespace {

// The markers of QMainWindow's state (Qt's qdockarealayout_p.h, qtoolbararealayout_p.h).
constexpr qint32 version_marker = 0xff;
constexpr quint8 dock_state_marker = 0xfd, floating_tabs_marker = 0xf9;
constexpr quint8 tool_bar_marker = 0xfe, tool_bar_marker_ex = 0xfc;
// sequence_marker has the same value as tool_bar_marker_ex. The place in the stream tells them
// apart: one occurs inside a dock arrangement, the other at the start of a section.
constexpr quint8 sequence_marker = 0xfc, tab_marker = 0xfa, widget_marker = 0xfb;
constexpr quint8 floating_flag = 0x02;
constexpr int dock_areas = 4;
// Sizes and places in pixels; Qt's largest widget size.
constexpr qint32 largest = QWIDGETSIZE_MAX;
// Splits of splits of the dock areas, deeper than any arrangement of a few docks.
constexpr int deepest = 8;

// -1 stands for a size not set yet.
bool size_ok(qint32 v) { return v >= -1 && v <= largest; }
// Negative places are valid, since a screen can lie to the left of the main one or above it.
bool place_ok(qint32 v) { return v >= -largest && v <= largest; }

class window_state_reader {
 public:
  window_state_reader(const QMainWindow& window, const QByteArray& state) : in_(state)
  {
    in_.setVersion(QDataStream::Qt_5_0);  // as QMainWindow writes
    // The search goes through all descendants, so docks nested deeper in the window are found as
    // well.
    for (const QDockWidget* d : window.findChildren<QDockWidget*>()) docks_ << d->objectName();
    for (const QToolBar* t : window.findChildren<QToolBar*>()) tool_bars_ << t->objectName();
  }

  std::string problem()
  {
    qint32 marker = 0, version = 0;
    in_ >> marker >> version;
    if (!ok() || marker != version_marker || version != 0) return "is no window state";
    // Each round reads at least the marker byte, so the loop ends with the data even if a section
    // is empty.
    while (why_.empty() && !in_.atEnd()) {
      const quint8 section = byte();
      if (section == dock_state_marker) dock_areas_section();
      else if (section == floating_tabs_marker) floating_tabs_section();
      else if (section == tool_bar_marker || section == tool_bar_marker_ex) tool_bars_section(section == tool_bar_marker_ex);
      else fail("holds an unknown part");
    }
    if (why_.empty() && !ok()) fail("is cut short");
    return why_;
  }

 private:
  bool ok() const { return in_.status() == QDataStream::Ok; }
  void fail(const char* why)
  {
    // Later failures are often only results of the first, so the first reason stays.
    if (why_.empty()) why_ = why;
  }
  quint8 byte()
  {
    // At the end of the data the caller gets 0 and may carry on with it: why_ is set by then, and
    // nothing that follows can replace it.
    quint8 v = 0;
    in_ >> v;
    if (!ok()) fail("is cut short");
    return v;
  }
  qint32 number()
  {
    qint32 v = 0;
    in_ >> v;
    if (!ok()) fail("is cut short");
    return v;
  }
  void sizes(int n)
  {
    for (int k = 0; k < n; ++k)
      if (!size_ok(number())) fail("gives a size no window has");
  }
  // A dock widget's name, which must be one of the window's, given once.
  void dock_name()
  {
    QString name;
    in_ >> name;
    if (!ok()) return fail("is cut short");
    // seen_ belongs to the reader and not to one section, so a panel listed in a dock area and
    // again in a floating group is refused.
    if (!docks_.contains(name) || seen_.contains(name)) return fail("names a panel this window does not have");
    seen_ << name;
  }

  void dock_info(int depth)
  {
    // Bounds the recursion, which the item count alone would not: a chain of sequences with one
    // item each could go on as long as the data. The outermost call has depth 0, so depth 8 is
    // still read and depth 9 is refused.
    if (depth > deepest) return fail("nests its panels too deeply");
    const quint8 marker = byte();
    qint32 current_tab = -1;
    if (marker == tab_marker) current_tab = number();
    else if (marker != sequence_marker) return fail("holds an unknown panel arrangement");
    const quint8 orientation = byte();
    if (orientation != Qt::Horizontal && orientation != Qt::Vertical) return fail("holds an unknown orientation");
    const qint32 items = number();
    // Each item holds a dock widget, directly or deeper down.
    if (items < 0 || items > qint32(docks_.size())) return fail("holds more panels than this window has");
    // With 3 items the current tab may be -1 (none) to 2. An empty group may still give 0, hence
    // the lower limit of 1 on the bound.
    if (current_tab < -1 || current_tab >= std::max<qint32>(items, 1)) return fail("picks a tab it does not hold");
    for (qint32 n = 0; n < items && why_.empty(); ++n) {
      const quint8 kind = byte();
      if (kind == widget_marker) {
        dock_name();
        const quint8 flags = byte();
        // The flag decides what the next four numbers mean: two coordinates and two sizes for a
        // floating panel, four sizes for a docked one. If the first coordinate is bad the second
        // is left unread, which does no harm because the failure ends the walk.
        if (flags & floating_flag) {
          if (!place_ok(number()) || !place_ok(number())) fail("places a panel where no screen is");
          sizes(2);
        } else {
          sizes(4);
        }
      } else if (kind == sequence_marker) {
        sizes(4);
        dock_info(depth + 1);
      } else {
        fail("holds an unknown panel arrangement");
      }
    }
  }

  void dock_areas_section()
  {
    const qint32 areas = number();
    if (areas < 0 || areas > dock_areas) return fail("holds more dock areas than a window has");
    // Marks the areas already read, so that none is described twice; the range test must come
    // first, as area is the index.
    std::array<bool, dock_areas> given{};
    for (qint32 n = 0; n < areas && why_.empty(); ++n) {
      const qint32 area = number();
      if (area < 0 || area >= dock_areas || given[std::size_t(area)]) return fail("names a dock area no window has");
      given[std::size_t(area)] = true;
      sizes(2);
      dock_info(0);
    }
    sizes(2);  // the central widget's
    for (int corner = 0; corner < 4; ++corner) {
      const qint32 area = number();
      if (area != Qt::LeftDockWidgetArea && area != Qt::RightDockWidgetArea && area != Qt::TopDockWidgetArea &&
          area != Qt::BottomDockWidgetArea)
        fail("gives a corner to no dock area");
    }
  }

  void floating_tabs_section()
  {
    // The group window's rectangle: left, top, right, bottom.
    for (int k = 0; k < 4; ++k)
      if (!place_ok(number())) fail("places a panel where no screen is");
    // A floating tab group uses the same arrangement format as a dock area, so the same limits
    // apply, and the depth starts again at 0.
    dock_info(0);
  }

  void tool_bars_section(bool extended)
  {
    const qint32 lines = number();
    if (lines < 0 || lines > qint32(tool_bars_.size())) return fail("holds more tool bars than this window has");
    // Declared outside the loop over lines, so a tool bar may appear only once in the whole
    // section and not merely once per line.
    QStringList seen;
    for (qint32 line = 0; line < lines && why_.empty(); ++line) {
      const qint32 area = number();
      const qint32 bars = number();
      if (area < 0 || area >= dock_areas) return fail("names a tool bar area no window has");
      if (bars < 0 || bars > qint32(tool_bars_.size())) return fail("holds more tool bars than this window has");
      for (qint32 n = 0; n < bars && why_.empty(); ++n) {
        QString name;
        in_ >> name;
        if (!ok()) return fail("is cut short");
        if (!tool_bars_.contains(name) || seen.contains(name)) return fail("names a tool bar this window does not have");
        seen << name;
        byte();                   // shown
        sizes(2);                 // place and size in the line
        number();                 // the packed floating geometry, any bits
        // Only the extended form has this further number; leaving it unread would shift every
        // later tool bar.
        if (extended) number();
      }
    }
  }

  QDataStream in_;
  QStringList docks_, tool_bars_, seen_;
  std::string why_;
};

}  // namespace

std::string splitter_state_problem(const QSplitter& s, const QByteArray& state)
{
  QDataStream in(state);
  in.setVersion(QDataStream::Qt_5_0);  // as QSplitter writes
  qint32 marker = 0, version = 0;
  quint32 count = 0;
  in >> marker >> version >> count;
  if (in.status() != QDataStream::Ok || marker != 0xff || version != 1) return "is no splitter state";
  // Must come before the loop, which would otherwise run as often as a damaged count says, up to
  // about four billion times.
  if (count != quint32(s.count())) return "is for " + std::to_string(count) + " views, not " + std::to_string(s.count());
  // Start values that the first size replaces. Sizes 0 and 300 end with least 0 and most 300 and
  // pass; 0 and 0 leave all_collapsed true and are refused.
  qint32 least = largest, most = -1;
  bool all_collapsed = count > 0;
  for (quint32 n = 0; n < count; ++n) {
    qint32 size = 0;
    in >> size;
    least = std::min(least, size);
    most = std::max(most, size);
    all_collapsed = all_collapsed && size == 0;
  }
  // Both flags are read only to reach the numbers after them; either value is accepted.
  bool collapsible = false, opaque = false;
  qint32 handle = 0, orientation = 0;
  in >> collapsible >> handle >> opaque >> orientation;
  // Must precede the test of the sizes: reads past the end give 0, and a truncated state could be
  // reported as having all its views collapsed.
  if (in.status() != QDataStream::Ok) return "is cut short";
  // Each view has room, is collapsed or has no size yet (-1, from a splitter never shown), but
  // not every view is collapsed.
  if (count > 0 && (least < -1 || most > largest || all_collapsed)) return "gives the views sizes no window has";
  if (orientation != qint32(s.orientation())) return "turns the splitter";
  // -1 is the style's width.
  if (handle < -1 || handle > 64) return "has a handle " + std::to_string(handle) + " pixels wide";
  return {};
}

std::string window_state_problem(const QMainWindow& window, const QByteArray& state)
{
  // A new reader for each check, because one walk uses up the stream and fills seen_ and why_.
  return window_state_reader(window, state).problem();
}
