#pragma once
// The platform seam's ways of showing progress: the Windows window, the POSIX
// terminal test and the clock of the delay, and beside the window the failure box
// (platform/system.hpp describes the seam).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "progress_record.hpp"

namespace platform {

/// The system's progress window and the thread that runs it.
struct ProgressWindow;
struct ProgressWindowDeleter {
  void operator()(ProgressWindow* window) const;
};
using ProgressWindowPtr = std::unique_ptr<ProgressWindow, ProgressWindowDeleter>;

/// Starts a thread of its own that opens a window titled `title` (UTF-8) once
/// `progress` has had work for PROGRESS_DELAY, and keeps it up to date until
/// `end_progress_window`. Windows only: elsewhere, and when the thread cannot be
/// had, none; a window that cannot be made is left out without a word.
/// `progress` must outlive it.
ProgressWindowPtr start_progress_window(const Progress& progress, const std::string& title);

/// Closes the window, if it opened, ends its thread and leaves the foreground
/// free for the application about to start.
void end_progress_window(ProgressWindowPtr& window);

/// Shows a failure to a person at the desktop: a message box titled `title`
/// holding `sentence`, a blank line and `line` (all UTF-8), with the process's
/// progress window hidden; returns once it is closed. Allocates nothing, so it
/// serves a failed allocation too; text past what a box can hold is cut.
/// Windows only: elsewhere it does nothing.
void show_failure_box(std::string_view title, std::string_view sentence, std::string_view line);

/// Whether this system shows progress as a terminal line at all: POSIX does,
/// Windows shows its window instead. The build sets it, as it sets the path's
/// unit type, so that a launcher carries only its own system's display.
inline constexpr bool TERMINAL_PROGRESS = KELVANTO_TERMINAL_PROGRESS;

/// True when progress shows as a line on the progress stream: POSIX, when
/// standard error is a terminal; never on Windows.
bool progress_in_terminal();

/// Milliseconds of a clock that only moves forward, for the progress's delay.
std::uint64_t monotonic_ms();

}  // namespace platform
