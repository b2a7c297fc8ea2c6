#pragma once
// The overlay's label surfaces for the 3D view, kept current in the background.
//
// Changes are noted as the overlay announces them; update() then rebuilds the surfaces where
// the voxels changed since the last rebuild, on a worker thread, from a copy of just the voxels
// that rebuild reads (taken here, on the GUI thread), so that painting never waits for it.
// Requests made while a rebuild runs wait and are joined into the next one. A rebuild that a
// new volume (another size, widths or a load) has made stale is thrown away and followed by a
// full one. ready() is emitted on the GUI thread whenever new surfaces are in place.
//
// A rebuild whose copy does not fit in the memory left, or for which the system gives no thread,
// is not started (refused()); one whose allocation fails on the way is dropped (out_of_memory()).
// Either way the surfaces stay as they were and the changes wait for the next update(). A rebuild
// still running when this object goes is waited for.


#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "overlay/label_surface.h"
#include "imaging/box.h"
#include "imaging/worker.h"

class overlay_volume;

class welk_overlay_surfaces : public QObject {
  Q_OBJECT

 public:
  // The surfaces of overlay (not owned; it must outlive this object).
  explicit welk_overlay_surfaces(overlay_volume* overlay, QObject* parent = nullptr);
  ~welk_overlay_surfaces() override;

  // Voxels in box changed (an empty box changes nothing).
  void note_change(const imaging::box& box);
  // Voxels may have changed anywhere.
  void note_change_anywhere();
  // The overlay has a new volume: any rebuild under way is stale.
  void note_new_volume();
  // The same for a new volume of zeros only: its rebuild needs no copy of it (a loaded image's
  // empty overlay of 1 GB would otherwise be copied on the GUI thread).
  void note_new_empty_volume();

  // Starts a rebuild of what changed since the last one, unless one runs already (the changes
  // then wait for it) or the surfaces are switched off.
  void update();
  // While off, changes are only noted; switching on starts the rebuild they need.
  void set_enabled(bool enabled);
  bool enabled() const { return enabled_; }

  // Whether a rebuild runs, or changes wait for one while the surfaces are on.
  bool busy() const;
  // Waits for the rebuild under way and those it hands on to (changes that waited for it),
  // putting each result in place as the event loop would (for tests and benchmarks). Starts
  // none itself.
  void finish();

  // The surfaces as last rebuilt; their size may trail the overlay's until a rebuild is done.
  const surfaces::label_surfaces& current() const { return current_; }

 signals:
  void ready();
  // A rebuild was not started for lack of memory or of a thread: why, in one line. Emitted once
  // until a rebuild has been started again.
  void refused(const QString& reason);
  // A rebuild's allocation failed.
  void out_of_memory();

 private:
  struct result {
    surfaces::label_surfaces surfaces;
    bool ok = false;
    bool out_of_memory = false;
  };
  // The job for what changed since the last rebuild, whole: whether it rebuilds everything.
  // Empty when nothing is to do, or when refused for memory (refusal then says why).
  std::function<result()> make_job(std::string& refusal, bool& whole);
  void start();
  // Puts the finished rebuild's result in place (the worker's finished()).
  void take_result();
  // The same for the running rebuild, waiting for it to end.
  void collect();
  void refuse(const std::string& reason);

  overlay_volume* overlay_;
  surfaces::label_surfaces current_;
  // What changed since the last rebuild began: a box, or (all_) anything.
  surfaces::voxel_region pending_{1, 0, 1, 0, 1, 0};
  bool all_ = true;
  bool zeros_ = false;  // the volume holds zeros only, as far as announced
  bool enabled_ = true;
  // Counts new volumes; a rebuild begun under another count is stale.
  std::uint64_t epoch_ = 0;
  std::uint64_t running_epoch_ = 0;
  bool running_ = false;
  // What the running rebuild was asked for, given back to pending_ should it fail.
  surfaces::voxel_region running_changes_{1, 0, 1, 0, 1, 0};
  bool running_all_ = false;
  bool refused_ = false;  // the last start was refused
  std::shared_ptr<result> output_;  // the running rebuild's
  imaging::worker worker_;
};
