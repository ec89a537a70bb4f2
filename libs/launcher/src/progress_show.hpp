#pragma once
// Showing a run's progress while it brings the installation up to date: the
// system's window where it has one (Windows), else one line on the progress
// stream when that is a terminal. Both run on a thread of their own and only
// read the run's Progress, so the extraction never waits for them.

#include <memory>
#include <string>

#include "platform/progress_window.hpp"
#include "progress_record.hpp"

/// The terminal line's thread and what it reads.
struct TerminalLine;

/// What shows a run's progress; empty when nothing does.
struct ProgressShow {
  platform::ProgressWindowPtr window;
  std::unique_ptr<TerminalLine> line;

  ProgressShow();
  ProgressShow(ProgressShow&&) noexcept;
  ProgressShow& operator=(ProgressShow&&) noexcept;
  ~ProgressShow();
};

/// Starts showing `progress` under `title` once it has had work for
/// PROGRESS_DELAY. When neither a window nor a terminal line can be had, nothing
/// shows and the run goes on as without. `progress` must outlive the show.
ProgressShow start_progress_show(Progress& progress, const std::string& title);

/// Marks `progress` finished and takes down what shows it (the terminal line
/// erased), so the application starts with the screen as it was. Safe on an
/// empty show.
void end_progress_show(Progress& progress, ProgressShow& show);
