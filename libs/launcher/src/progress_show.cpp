/*
 * Shows progress in a platform window or, failing that, from a thread that redraws one terminal
 * line when its text changes. That thread keeps a raw pointer to the heap-allocated line, whose
 * address survives moves of the returned show. Ending sets `stop` under the lock, wakes the thread
 * and joins it before the line is freed.
 */
#include "progress_show.hpp"

#include "console.hpp"
#include "pool_sync.hpp"

struct TerminalLine {
  Progress* progress = nullptr;
  std::string title;
  ordered::PoolSyncPtr sync = ordered::make_pool_sync();
  bool stop = false;  // under `sync`
  ordered::WorkerThreads thread;
};

namespace {

constexpr int STOPPED = 0;  // the condition `end_progress_show` signals

void draw_line(void* argument) {
  TerminalLine& line = *static_cast<TerminalLine*>(argument);
  ShowTimer timer;
  std::string shown;
  ordered::lock(*line.sync);
  while (!line.stop) {
    ordered::wait(*line.sync, STOPPED, PROGRESS_TICK);
    if (line.stop || !show_due(*line.progress, timer, platform::monotonic_ms())) continue;
    const auto stage = static_cast<ProgressStage>(line.progress->stage.load(std::memory_order_relaxed));
    std::string text = progress_line(stage, line.title, line.progress->done.load(std::memory_order_relaxed),
                                     line.progress->total.load(std::memory_order_relaxed));
    if (text == shown) continue;
    shown = std::move(text);
    // The lock is let go while writing. A stop set meanwhile is not lost: the loop tests it again
    // under the lock before the next wait.
    ordered::unlock(*line.sync);
    console::show_status(shown);
    ordered::lock(*line.sync);
  }
  ordered::unlock(*line.sync);
  // Still empty when nothing was drawn, so there is nothing to erase.
  if (!shown.empty()) console::show_status("");
}

}  // namespace

// Defaulted here, where `TerminalLine` is complete, as its unique_ptr needs to delete it.
ProgressShow::ProgressShow() = default;
ProgressShow::ProgressShow(ProgressShow&&) noexcept = default;
ProgressShow& ProgressShow::operator=(ProgressShow&&) noexcept = default;
ProgressShow::~ProgressShow() = default;

ProgressShow start_progress_show(Progress& progress, const std::string& title) {
  ProgressShow show;
  show.window = platform::start_progress_window(progress, title);
  if (show.window || !platform::TERMINAL_PROGRESS || !platform::progress_in_terminal()) return show;
  auto line = std::make_unique<TerminalLine>();
  line->progress = &progress;
  line->title = title;
  // Without a thread, the line is freed on return and the show stays empty.
  if (ordered::start_threads(line->thread, 1, draw_line, line.get()) == 1) show.line = std::move(line);
  return show;
}

void end_progress_show(Progress& progress, ProgressShow& show) {
  progress.finished.store(true, std::memory_order_release);
  if (show.window) platform::end_progress_window(show.window);
  if (show.line) {
    ordered::lock(*show.line->sync);
    show.line->stop = true;
    ordered::wake_all(*show.line->sync, STOPPED);
    ordered::unlock(*show.line->sync);
    ordered::join_threads(show.line->thread);
    show.line.reset();
  }
}
