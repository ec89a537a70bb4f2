#include "pack/progress_bar.hpp"

#include <cmath>
#include <cstdio>

namespace {

constexpr int BAR_WIDTH = 30;

// The rate of the first moments says little (small files, a full cache, threads
// starting), so no estimate is shown before a second has passed and a fiftieth
// of the work is done.
constexpr double ESTIMATE_AFTER_SECONDS = 1.0;
constexpr std::uint64_t ESTIMATE_AFTER_SHARE = 50;

std::string time_left(std::uint64_t done, std::uint64_t total, double elapsed_seconds) {
  if (done == 0 || elapsed_seconds < ESTIMATE_AFTER_SECONDS || done < total / ESTIMATE_AFTER_SHARE) return "--:--";
  const double left = elapsed_seconds * static_cast<double>(total - done) / static_cast<double>(done);
  const auto seconds = static_cast<unsigned long long>(std::llround(left));
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", seconds / 3600, seconds / 60 % 60, seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", seconds / 60, seconds % 60);
  }
  return text;
}

}  // namespace

std::string packed_line(std::string_view stored_path, std::uint64_t bytes_in, std::uint64_t bytes_out) {
  return "packed " + std::string(stored_path) + "  " + std::to_string(bytes_in) + " -> " + std::to_string(bytes_out) +
         " bytes";
}

std::string human_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* UNITS[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  for (; value >= 1024 && unit < 3; ++unit) value /= 1024;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
  return text;
}

std::string progress_bar(std::uint64_t done, std::uint64_t total, double elapsed_seconds) {
  if (done > total) done = total;
  const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  const int filled = static_cast<int>(fraction * BAR_WIDTH);
  std::string bar = "[";
  bar.append(filled, '#').append(BAR_WIDTH - filled, '.').append("] ");
  char percent[16];
  std::snprintf(percent, sizeof percent, "%3d%%  ", static_cast<int>(fraction * 100));
  return bar + percent + human_size(done) + " / " + human_size(total) + "  " + time_left(done, total, elapsed_seconds) +
         " left";
}

std::string summary_line(std::uint64_t files, std::uint64_t bytes_in, std::uint64_t bytes_out, std::string_view out) {
  char ratio[32] = "";
  if (bytes_in > 0) {
    std::snprintf(ratio, sizeof ratio, " (%.1f%%)",
                  100.0 * static_cast<double>(bytes_out) / static_cast<double>(bytes_in));
  }
  return "packed " + std::to_string(files) + (files == 1 ? " file: " : " files: ") + std::to_string(bytes_in) + " -> " +
         std::to_string(bytes_out) + " bytes" + ratio + " into " + std::string(out);
}
