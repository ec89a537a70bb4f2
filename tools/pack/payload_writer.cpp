/*
 * Compresses files on several threads and writes them, in list order, into one payload file.
 * write_payload works on a temporary file next to `out` and renames it into place at the end, so a
 * failed run leaves an earlier payload untouched. Workers take file indices from a shared Pool and
 * leave each result in that file's slot; the calling thread alone takes slots in order, writes and
 * reports. Errors travel as strings, empty for success. The signal handlers are armed before the
 * temporary file exists and disarmed after it is renamed or removed.
 */
#include "payload_writer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "payload_index.hpp"
#include "progress.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The temporary file an interrupting signal removes. A fixed buffer, since the
// handler may only make async-signal-safe calls.
char g_temp_path[PATH_MAX];

// The default action is restored before raising again, so the process still dies of the signal and
// its parent sees that. The raised signal stays blocked until this handler returns.
extern "C" void remove_temp_and_reraise(int signal_number) {
  if (g_temp_path[0] != '\0') ::unlink(g_temp_path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

struct SignalGuard {
  struct sigaction old_int {};
  struct sigaction old_term {};
};

// A signal ignored when the packer started (a background job's SIGINT) stays ignored.
void catch_unless_ignored(int signal_number, struct sigaction& old) {
  // The old action is stored even when the signal is ignored, because disarm_cleanup restores both
  // signals unconditionally.
  sigaction(signal_number, nullptr, &old);
  if (old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = remove_temp_and_reraise;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void arm_cleanup(const fs::path& temp, SignalGuard& guard) {
  // The path goes in before the handlers, so neither can run with it half copied. The copy has no
  // bound of its own: write_payload has already refused paths that do not fit.
  std::strcpy(g_temp_path, temp.c_str());
  catch_unless_ignored(SIGINT, guard.old_int);
  catch_unless_ignored(SIGTERM, guard.old_term);
}

void disarm_cleanup(const SignalGuard& guard) {
  // The handlers go first, so that none can run while the path is being cleared.
  sigaction(SIGINT, &guard.old_int, nullptr);
  sigaction(SIGTERM, &guard.old_term, nullptr);
  g_temp_path[0] = '\0';
}

// One file's result, handed from its worker to the writer.
struct Slot {
  bool ready = false;
  EncodedFile encoded;
  std::string error;
};

// `mutex` guards the slots, both counters and `stop`. `ahead` and the number of slots are fixed
// before the first worker starts, and `shared` is used without the lock.
struct Pool {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Slot> slots;      // one per file, emptied once written
  std::size_t next_to_take = 0;
  std::size_t next_to_write = 0;
  std::size_t ahead = 1;        // how many files past the writer workers may start
  bool stop = false;
  EncodeShared shared;
};

void run_worker(Pool& pool, const std::vector<PackFile>& files, const EncodeSettings& settings) {
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock lock(pool.mutex);
      // With `ahead` 8 and nothing written, indices 0 to 7 may start; index 8 waits until the
      // writer has taken file 0. Without this limit one slow file would let finished results pile
      // up behind it.
      pool.changed.wait(lock, [&] {
        return pool.stop || pool.next_to_take >= files.size() ||
               pool.next_to_take < pool.next_to_write + pool.ahead;
      });
      if (pool.stop || pool.next_to_take >= files.size()) return;
      index = pool.next_to_take++;
    }
    Slot done;
    // Encoding runs without the lock, so workers hold each other up only while taking an index or
    // storing a result.
    done.error = encode_file(files[index].source, settings, files[index].size, pool.shared,
                             done.encoded);
    done.ready = true;
    {
      std::lock_guard lock(pool.mutex);
      pool.slots[index] = std::move(done);
    }
    pool.changed.notify_all();
  }
}

// Serves both the normal end and an early error. `stop` keeps idle workers from taking another
// file, while `cancel` is for the encoding under way. The joins must finish before `pool` goes out
// of scope, since the workers hold references to it.
void stop_workers(Pool& pool, std::vector<std::thread>& workers) {
  {
    std::lock_guard lock(pool.mutex);
    pool.stop = true;
  }
  pool.shared.cancel = true;
  pool.changed.notify_all();
  for (std::thread& worker : workers) worker.join();
}

// The payload file being written, with the count of bytes put so far.
struct Output {
  std::FILE* file = nullptr;
  std::string shown;  // OUT, for messages
  std::uint64_t written = 0;
};

std::string write_error(const Output& output) {
  return output.shown + ": cannot write: " + std::strerror(errno);
}

// Returns no error: a failed write marks the stream, and callers check that with ferror.
void put(Output& output, const void* data, std::size_t size) {
  output.written += std::fwrite(data, 1, size, output.file);
}

void put_be32(Output& output, std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value >> 24),
                                 static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value)};
  put(output, bytes, sizeof bytes);
}

// Lengths are big-endian and the digest has none. A 5-byte path with a 300-byte stream gives 00 00
// 00 05, the path, 00 00 01 2C, the stream, then the MD5 bytes.
void put_entry(Output& output, std::string_view path, const EncodedFile& encoded) {
  put_be32(output, static_cast<std::uint32_t>(path.size()));
  put(output, path.data(), path.size());
  put_be32(output, static_cast<std::uint32_t>(encoded.stream.size()));
  put(output, encoded.stream.data(), encoded.stream.size());
  put(output, encoded.md5.data(), encoded.md5.size());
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
  const std::string line =
      progress_bar(done, bar.total, std::chrono::duration<double>(now - bar.start).count());
  // A line of 66 characters after one of 70 gets 4 spaces, or the old tail would stay visible.
  const std::size_t pad = bar.width > line.size() ? bar.width - line.size() : 0;
  std::fprintf(stderr, "\r%s%s", line.c_str(), std::string(pad, ' ').c_str());
  bar.width = line.size();
}

void clear_bar(const Bar& bar) {
  std::fprintf(stderr, "\r%s\r", std::string(bar.width, ' ').c_str());
}

// Waits for file `index` to be compressed, keeping the bar alive meanwhile, and
// lets the workers move on past it.
Slot take_slot(Pool& pool, std::size_t index, Progress progress, Bar& bar) {
  std::unique_lock lock(pool.mutex);
  while (!pool.slots[index].ready) {
    pool.changed.wait_for(lock, REDRAW_INTERVAL);
    if (progress != Progress::bar) continue;
    // Drawing happens unlocked so that a slow terminal does not block the workers; the loop then
    // checks `ready` again under the lock.
    lock.unlock();
    draw_bar(bar, pool.shared.bytes_read);
    lock.lock();
  }
  Slot slot = std::move(pool.slots[index]);
  pool.slots[index] = Slot{};
  pool.next_to_write = index + 1;
  lock.unlock();
  pool.changed.notify_all();
  return slot;
}

void report(Progress progress, Bar& bar, const PackFile& file, const Slot& slot, Pool& pool) {
  if (progress == Progress::lines) {
    const std::string line = packed_line(file.stored_path, slot.encoded.size,
                                         slot.encoded.stream.size());
    std::fprintf(stderr, "%s\n", line.c_str());
  } else if (progress == Progress::bar) {
    draw_bar(bar, pool.shared.bytes_read);
  }
}

std::string write_entries(Output& output, const std::vector<PackFile>& files,
                          const PackSettings& settings, PackSummary& summary) {
  Pool pool;
  pool.slots.resize(files.size());
  // No more threads than files, but at least one: 8 jobs for 3 files start 3 threads. With no
  // files the single worker returns at once.
  const unsigned jobs = static_cast<unsigned>(
      std::max<std::size_t>(1, std::min<std::size_t>(settings.jobs, files.size())));
  pool.ahead = 2 * jobs;  // bounds the compressed results held in memory
  Bar bar;
  for (const PackFile& file : files) bar.total += file.size;
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < jobs; ++i) {
    workers.emplace_back(run_worker, std::ref(pool), std::cref(files), std::cref(settings.encode));
  }
  std::string error;
  for (std::size_t i = 0; i < files.size() && error.empty(); ++i) {
    const Slot slot = take_slot(pool, i, settings.progress, bar);
    if (!slot.error.empty()) {
      // Leaves the loop rather than the function, because destroying a thread that has not been
      // joined terminates the program.
      error = files[i].shown_path + ": " + slot.error;
      break;
    }
    put_entry(output, files[i].stored_path, slot.encoded);
    if (std::ferror(output.file)) error = write_error(output);
    summary.files += 1;
    summary.bytes_in += slot.encoded.size;
    report(settings.progress, bar, files[i], slot, pool);
  }
  stop_workers(pool, workers);
  if (settings.progress == Progress::bar) clear_bar(bar);
  return error;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes the whole payload into `temp`, flushed to disk.
std::string write_file(const fs::path& temp, const fs::path& out,
                       const std::vector<PackFile>& files, std::string_view exe,
                       const PackSettings& settings, PackSummary& summary) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return out.string() + ": cannot create " + temp.string() + ": " + std::strerror(errno);
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "wb"));
  if (!file) {
    ::close(fd);
    return out.string() + ": cannot write: " + std::strerror(errno);
  }
  std::setvbuf(file.get(), nullptr, _IOFBF, std::size_t(1) << 20);
  Output output{file.get(), out.string()};
  put(output, PAYLOAD_MAGIC.data(), PAYLOAD_MAGIC.size());
  const std::string error = write_entries(output, files, settings, summary);
  if (!error.empty()) return error;
  put(output, PAYLOAD_MAGIC.data(), PAYLOAD_MAGIC.size());
  // The executable's path has no length before it; it runs to the end of the file.
  put(output, exe.data(), exe.size());
  // With a 1 MiB buffer a full disk may show only at the flush. The data must reach the disk
  // before the rename, or a crash could leave an incomplete file under the final name.
  if (std::fflush(output.file) != 0 || std::ferror(output.file) || ::fsync(fd) != 0) {
    return write_error(output);
  }
  // Closed by hand to see its result; release() keeps FileCloser from closing it a second time.
  if (std::fclose(file.release()) != 0) return write_error(output);
  summary.bytes_out = output.written;
  return {};
}

}  // namespace

fs::path temp_path_for(const fs::path& out) {
  return fs::path(out.string() + ".tmp-" + std::to_string(::getpid()));
}

std::string write_payload(const std::vector<PackFile>& files, std::string_view exe,
                          const fs::path& out, const PackSettings& settings,
                          PackSummary& summary) {
  const fs::path temp = temp_path_for(out);
  if (temp.native().size() >= sizeof g_temp_path) return out.string() + ": path too long";
  SignalGuard guard;
  arm_cleanup(temp, guard);
  std::string error = write_file(temp, out, files, exe, settings, summary);
  // Both names are in the same directory, so the rename replaces an existing `out` in one step.
  if (error.empty() && ::rename(temp.c_str(), out.c_str()) != 0) {
    error = out.string() + ": cannot move " + temp.string() + " into place: " + std::strerror(errno);
  }
  if (!error.empty()) ::unlink(temp.c_str());
  disarm_cleanup(guard);
  return error;
}
