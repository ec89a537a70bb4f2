#pragma once
// What a run tells whoever shows its progress (a window, a terminal line): counters
// the extraction moves as it goes, read from another thread without a lock, and
// the words and line shown for them. Pure: no system calls.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// What the run is doing, as shown.
enum class ProgressStage : int {
  installing,  // the installation folder held nothing yet
  updating,    // it held an installation
  waiting,     // another start holds the installation folder
};

/// The run's progress, written by the run and read by the one showing it.
/// `done` and `total` count payload bytes: the extraction passes through the
/// payload front to back, and its size is known before anything is decoded.
struct Progress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<int> stage{static_cast<int>(ProgressStage::installing)};
  std::atomic<bool> writing{false};   // a file is to be written: there is work to show
  std::atomic<bool> finished{false};  // nothing more to show: the application starts next
};

/// Tells `progress`, when there is one, that a file is to be written.
inline void note_writing(Progress* progress) {
  if (progress != nullptr) progress->writing.store(true, std::memory_order_relaxed);
}

/// How long a run must have had work before its progress shows. A double click
/// that seems to do nothing for half a second or more is clicked again; an
/// up-to-date start or a repair of a few files is over well inside 300 ms, so it
/// never flashes a window.
inline constexpr std::chrono::milliseconds PROGRESS_DELAY{300};

/// How often what is shown is brought up to date.
inline constexpr std::chrono::milliseconds PROGRESS_TICK{50};

/// The stage's words: "Installing…", "Updating…", "Waiting for another start…".
std::string_view stage_words(ProgressStage stage);

/// `done` of `total` in whole per cent, 0 to 100 (0 when `total` is 0).
unsigned percent_of(std::uint64_t done, std::uint64_t total);

/// The terminal's line: "Installing TITLE  42%  12.3/29.1 MB" (without the
/// ellipsis), or "Waiting for another start… TITLE".
std::string progress_line(ProgressStage stage, std::string_view title, std::uint64_t done, std::uint64_t total);

/// When to show: absent while there is nothing to show; else the moment (in
/// milliseconds of a monotonic clock) the run was first seen with work (a file to
/// write, or waiting for the folder).
struct ShowTimer {
  std::optional<std::uint64_t> work_seen;
};

/// True when `progress` has had work for PROGRESS_DELAY at `now_ms` and is not
/// finished; notes the first sight of work in `timer`.
bool show_due(const Progress& progress, ShowTimer& timer, std::uint64_t now_ms);
