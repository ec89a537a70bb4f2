#include "progress_record.hpp"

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

// Appends `value` in decimal; `tenths` puts the last digit behind a point.
// Formatted by hand: a printf would cost the Windows stub one of its own, and
// std::to_string a copy of its code at each call.
void append_number(std::string& out, std::uint64_t value, bool tenths = false) {
  char digits[24];
  char* at = digits + sizeof digits;
  int count = 0;
  do {
    if (tenths && count == 1) *--at = '.';
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
    ++count;
  } while (value != 0 || (tenths && count < 2));
  out.append(at, digits + sizeof digits);
}

}  // namespace

std::string progress_line(ProgressStage stage, std::string_view title, std::uint64_t done, std::uint64_t total) {
  std::string line(stage_words(stage));
  if (stage != ProgressStage::waiting) line.resize(line.size() - std::string_view("\u2026").size());
  line += ' ';
  line += title;
  if (stage == ProgressStage::waiting) return line;
  line += "  ";
  append_number(line, percent_of(done, total));
  line += "%  ";
  append_number(line, std::min(done, total) / 100'000, true);
  line += '/';
  append_number(line, total / 100'000, true);
  line += " MB";
  return line;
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
