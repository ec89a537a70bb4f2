#include "progress.hpp"

#include <algorithm>

std::string_view stage_words(ProgressStage stage) {
  switch (stage) {
    case ProgressStage::updating: return "Updating\u2026";
    case ProgressStage::waiting: return "Waiting for another start\u2026";
    case ProgressStage::installing: break;
  }
  return "Installing\u2026";
}

unsigned percent_of(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  if (done >= total) return 100;
  // Scaled down first where done * 100 could overflow; no payload comes near that.
  // 100 only when all is done.
  while (total > UINT64_MAX / 100) {
    done >>= 8;
    total >>= 8;
  }
  return std::min(static_cast<unsigned>(done * 100 / total), 99u);
}

namespace {

// In tenths, rounded down: no floating-point formatting, which would cost the
// Windows stub a printf of its own.
std::string megabytes(std::uint64_t bytes) {
  const std::uint64_t tenths = bytes / 100'000;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

std::string progress_line(ProgressStage stage, std::string_view title, std::uint64_t done, std::uint64_t total) {
  std::string words(stage_words(stage));
  if (stage == ProgressStage::waiting) return words + " " + std::string(title);
  words.resize(words.size() - std::string_view("\u2026").size());
  return words + " " + std::string(title) + "  " + std::to_string(percent_of(done, total)) + "%  " +
         megabytes(std::min(done, total)) + "/" + megabytes(total) + " MB";
}

bool show_due(const Progress& progress, ShowTimer& timer, std::uint64_t now) {
  if (progress.finished.load(std::memory_order_acquire)) return false;
  if (!timer.work_seen) {
    const bool waiting = progress.stage.load(std::memory_order_relaxed) == static_cast<int>(ProgressStage::waiting);
    if (!waiting && !progress.writing.load(std::memory_order_relaxed)) return false;
    timer.work_seen = now;
  }
  return now - *timer.work_seen >= static_cast<std::uint64_t>(PROGRESS_DELAY.count());
}
