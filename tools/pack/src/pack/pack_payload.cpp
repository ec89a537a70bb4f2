#include "pack/pack_payload.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ordered_pool.hpp"
#include "os/os.hpp"
#include "pack/progress_bar.hpp"
#include "payload_writer.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One file's result, handed from its worker to the writer.
struct Slot {
  EncodedFile encoded;
  Failure error;
};

struct Pool {
  ordered::OrderedPool order;
  std::vector<Slot> slots;  // one per file, emptied once written
  EncodeShared shared;
  const std::vector<PackFile>& files;
  const EncodeSettings& settings;
};

void run_worker(void* argument) {
  Pool& pool = *static_cast<Pool*>(argument);
  while (true) {
    const std::optional<ordered::Claim> claimed = ordered::claim(pool.order);
    if (!claimed) return;
    const PackFile& file = pool.files[claimed->item];
    Slot& slot = pool.slots[claimed->item];
    slot.error = encode_file(file.source, pool.settings, file.size, pool.shared, slot.encoded);
    ordered::deliver(pool.order, claimed->item);
  }
}

void stop_workers(Pool& pool, ordered::WorkerThreads& workers) {
  pool.shared.cancel = true;
  ordered::stop(pool.order);
  ordered::join_threads(workers);
}

// The payload file being written, with the count of bytes put so far.
struct Output {
  std::FILE* file = nullptr;
  std::string shown;                // OUT, for messages
  std::vector<std::uint8_t> bytes;  // the piece being written, its memory kept for the next
  std::uint64_t written = 0;
};

Failure write_error(const Output& output) { return output.shown + ": cannot write: " + std::strerror(errno); }

// Writes out what output.bytes holds and empties it.
Failure flush_piece(Output& output) {
  output.written += std::fwrite(output.bytes.data(), 1, output.bytes.size(), output.file);
  output.bytes.clear();
  if (std::ferror(output.file)) return write_error(output);
  return {};
}

// The live bar on a terminal, redrawn at most every REDRAW_INTERVAL.
struct Bar {
  Clock::time_point start = Clock::now();
  Clock::time_point last_draw{};
  std::uint64_t total = 0;
  std::size_t width = 0;  // of the line last drawn, to blank it out
};

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);

void draw_bar(Bar& bar, std::uint64_t done) {
  const Clock::time_point now = Clock::now();
  if (now - bar.last_draw < REDRAW_INTERVAL) return;
  bar.last_draw = now;
  const std::string line = progress_bar(done, bar.total, std::chrono::duration<double>(now - bar.start).count());
  const std::size_t pad = bar.width > line.size() ? bar.width - line.size() : 0;
  std::fprintf(stderr, "\r%s%s", line.c_str(), std::string(pad, ' ').c_str());
  bar.width = line.size();
}

void clear_bar(const Bar& bar) { std::fprintf(stderr, "\r%s\r", std::string(bar.width, ' ').c_str()); }

// Waits for file `index` to be compressed, keeping the bar alive meanwhile, and
// lets the workers move on past it.
Slot take_slot(Pool& pool, std::size_t index, Progress progress, Bar& bar) {
  while (!ordered::await(pool.order, index, REDRAW_INTERVAL)) {
    if (progress == Progress::bar) draw_bar(bar, pool.shared.bytes_done);
  }
  Slot slot = std::move(pool.slots[index]);
  pool.slots[index] = Slot{};
  ordered::taken(pool.order, index);
  return slot;
}

void report(Progress progress, Bar& bar, const PackFile& file, const Slot& slot, Pool& pool) {
  if (progress == Progress::lines) {
    const std::string line = packed_line(file.stored_path, slot.encoded.size, slot.encoded.stream.size());
    std::fprintf(stderr, "%s\n", line.c_str());
  } else if (progress == Progress::bar) {
    draw_bar(bar, pool.shared.bytes_done);
  }
}

Failure write_entries(Output& output, const std::vector<PackFile>& files, const PackSettings& settings,
                      PackSummary& summary) {
  const unsigned jobs =
      static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(settings.jobs, files.size())));
  // At most twice as many files as workers past the writer: bounds the
  // compressed results held in memory.
  Pool pool{ordered::OrderedPool(files.size(), std::size_t{2} * jobs),
            std::vector<Slot>(files.size()),
            {},
            files,
            settings.encode};
  Bar bar;
  for (const PackFile& file : files) bar.total += file.size;
  ordered::WorkerThreads workers;
  if (ordered::start_threads(workers, jobs, run_worker, &pool) == 0) return "cannot start a worker thread";
  Failure error;
  for (std::size_t i = 0; i < files.size() && !error; ++i) {
    const Slot slot = take_slot(pool, i, settings.progress, bar);
    if (slot.error) {
      error = files[i].shown_path + ": " + *slot.error;
      break;
    }
    if (!append_payload_entry(output.bytes, files[i].stored_path, slot.encoded.stream, slot.encoded.md5)) {
      error = files[i].shown_path + ": too large for the payload";
      break;
    }
    error = flush_piece(output);
    summary.files += 1;
    summary.bytes_in += slot.encoded.size;
    report(settings.progress, bar, files[i], slot, pool);
  }
  stop_workers(pool, workers);
  if (settings.progress == Progress::bar) clear_bar(bar);
  return error;
}

// Writes the whole payload into `temp`, flushed to disk.
Failure write_file(const fs::path& temp, const std::string& shown_out, const std::vector<PackFile>& files,
                   std::string_view exe, const PackSettings& settings, PackSummary& summary) {
  const os::OpenedFile opened = os::create_for_writing(temp);
  if (opened.file == nullptr) {
    return shown_out + ": cannot be written: " + opened.reason;
  }
  std::setvbuf(opened.file, nullptr, _IOFBF, std::size_t(1) << 20);
  Output output;
  output.file = opened.file;
  output.shown = shown_out;
  append_payload_header(output.bytes);
  Failure error = flush_piece(output);
  if (!error) error = write_entries(output, files, settings, summary);
  if (!error) {
    append_payload_trailer(output.bytes, exe);
    error = flush_piece(output);
  }
  const Failure closed = os::close_synced(opened.file);
  if (error) return error;
  if (closed) return shown_out + ": cannot write: " + *closed;
  summary.bytes_out = output.written;
  return {};
}

}  // namespace

fs::path temp_path_for(const fs::path& out) {
  fs::path temp = out;
  temp += os::path_from_utf8(".tmp-" + std::to_string(os::process_id()));
  return temp;
}

Failure write_payload(const std::vector<PackFile>& files, std::string_view exe, const fs::path& out,
                      const PackSettings& settings, PackSummary& summary) {
  const fs::path temp = temp_path_for(out);
  const std::string shown_out = os::shown_path(out);
  if (const Failure failure = os::arm_interrupt_cleanup(temp)) return shown_out + ": " + *failure;
  Failure error = write_file(temp, shown_out, files, exe, settings, summary);
  if (!error) {
    if (const Failure failure = os::replace_file(temp, out)) {
      error = shown_out + ": cannot be put in place: " + *failure;
    }
  }
  if (error) os::remove_file(temp);
  os::disarm_interrupt_cleanup();
  return error;
}
