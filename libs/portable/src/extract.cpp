// Bringing the packed files up to date in the installation directory.
#include "extract.hpp"

#include <algorithm>
#include <unordered_map>

#include "bin_reader.hpp"
#include "console.hpp"
#include "failure.hpp"
#include "files.hpp"
#include "ordered_pool.hpp"
#include "paths.hpp"
#include "pool_sync.hpp"
#include "text.hpp"

namespace {

// What the file now at an entry's destination says: nothing (absent, no fault)
// when nothing can be opened there, else its digest text and whether it is the
// stored one, or the fault that ends the run when it cannot be read.
struct DiskCheck {
  std::optional<std::string> computed;
  bool current = false;
  std::optional<Fault> fault;
};

DiskCheck check_on_disk(const FileEntry& entry, platform::InsideDir& install, const platform::NativePath& destination,
                        const platform::Md5Algorithm& md5, std::span<std::uint8_t> buffer) {
  const FileDigest digest = md5_file(install, destination, md5, buffer);
  if (digest.outcome == FileDigest::Outcome::unreadable && platform::is_missing(digest.error)) return {};
  if (digest.outcome == FileDigest::Outcome::unreadable) {
    return {std::nullopt, false,
            fault_here("an operation expected to succeed returned an error: " + platform::describe(digest.error))};
  }
  if (digest.outcome == FileDigest::Outcome::digest_failed) {
    return {std::nullopt, false, fault_here("the system's MD5 digest failed")};
  }
  std::string computed = text::hex_lower(digest.md5);
  const bool current = computed == text::decode_lenient(entry.md5);
  return {std::move(computed), current, std::nullopt};
}

// An entry's destination below the installation directory, where it is opened
// through no link: one planted there reads as missing, and the write to it fails
// and is passed over.
platform::NativePath destination_of(const FileEntry& entry) { return paths::join(platform::NativePath(), entry.path); }

// The part of an entry's commit that comes before its contents: the check's
// outcome and lines, and the folders the file goes into. False when the file on
// disk is current and nothing more is to be done.
bool begin_commit(const FileEntry& entry, platform::InsideDir& install, const platform::NativePath& destination,
                  const DiskCheck& check) {
  if (check.fault) raise(*check.fault);
  if (check.computed) {
    if (check.current) {
      console::print_progress("skip " + paths::shown_stored<platform::NativePath>(entry.path) + "\n");
      return false;
    }
    console::print_progress("writing " + text::display(paths::join(install.root, entry.path)) + "\n" +
                            text::decode_lenient(entry.md5) + " -> " + *check.computed + "\n");
  }
  // The installation directory and the folders above it are followed as they are.
  // A directory that cannot be made shows up as a failed write below.
  if (!platform::open_root(install)) (void)create_dir_all(install.root);
  (void)platform::make_dirs(install, paths::parent(destination));
  return true;
}

// The system maps neighbouring pages in along with each one read (fault-around, a
// whole page-cache folio), so pages behind a stream come back with it. Releasing
// reaches this far behind, and waits until this much is to be released, which
// keeps the calls few when the entries are many and small.
constexpr std::size_t REMAPPED_BEHIND = std::size_t(2) << 20;
constexpr std::size_t RELEASE_STEP = std::size_t(1) << 20;

}  // namespace

void DonePages::done_up_to(const std::uint8_t* end) {
  // Entries that view no part of `payload` (a test's own) have no pages to let go.
  if (end < payload.data() || end > payload.data() + payload.size()) return;
  const std::size_t done = static_cast<std::size_t>(end - payload.data());
  if (progress != nullptr) progress->done.store(done, std::memory_order_relaxed);
  if (done - released < RELEASE_STEP) return;
  const std::size_t from = released - std::min(released, REMAPPED_BEHIND);
  platform::drop_resident_pages(payload.subspan(from, done - from));
  released = done;
}

namespace {

// Decoded contents waiting to be written, beyond the entry being written: bounds
// the memory that work ahead takes, whatever the number of workers.
constexpr std::size_t AHEAD_BYTES = std::size_t(64) << 20;
// Entries a worker may be past the committer: enough to keep every worker busy
// behind a large file.
constexpr std::size_t AHEAD_ENTRIES_PER_WORKER = 32;

// One entry's work done ahead by a worker, for the committer.
struct Ahead {
  platform::NativePath destination;   // below the installation directory, as the worker formed it
  DiskCheck check;
  Bytes contents;                     // decoded, unless the file is current or a fault came first
  std::optional<Fault> decode_failed;
  bool decode_at_commit = false;      // memory ran out ahead of time: the committer tries again
  std::size_t held = 0;               // bytes counted against the pool's budget
};

// Buffers already written out, kept for the next decodes: their pages are mapped
// already, and freeing them would hold up the main thread while they are
// unmapped. They stay counted against the pool's budget.
constexpr std::size_t SPARE_MOST = std::size_t(8) << 20;     // a larger one is freed
constexpr std::size_t SPARES_BYTES = std::size_t(32) << 20;  // all kept together

struct Spare {
  Bytes buffer;
  std::size_t counted = 0;  // bytes of the budget it holds
};

struct Spares {
  PoolSyncPtr sync = make_pool_sync();
  std::vector<Spare> kept;
  std::size_t bytes = 0;
  // Written buffers that are not kept, freed by a worker: unmapping them holds up
  // the thread that does it, and the main thread has the writes to do.
  std::vector<Spare> retired;
};

struct Pipeline {
  const BinReader& reader;
  const platform::Md5Algorithm& md5;
  platform::InsideDir& install;  // shared by the workers and the main thread
  OrderedPool pool;
  std::vector<Ahead> ahead;
  Spares spares;
};

// The bytes of `result`'s budget that its buffer takes into the spares or to
// be freed by a worker (then emptied), or 0 when it has none.
std::size_t keep_spare(Spares& spares, Ahead& result) {
  const std::size_t capacity = result.contents.capacity();
  if (capacity == 0) return 0;
  // A buffer grown past what was held for it, by the main thread, is counted as held.
  const std::size_t counted = std::max(capacity, result.held);
  lock(*spares.sync);
  if (capacity <= SPARE_MOST && spares.bytes + counted <= SPARES_BYTES) {
    result.contents.clear();
    spares.kept.push_back({std::move(result.contents), counted});
    spares.bytes += counted;
  } else {
    spares.retired.push_back({std::move(result.contents), counted});
  }
  unlock(*spares.sync);
  return counted;
}

// A spare buffer for `result` to decode into, with the budget it holds, which
// is counted for `item` from now on.
// Frees the retired buffers on the way.
void take_spare(Spares& spares, OrderedPool& pool, std::size_t item, Ahead& result) {
  std::vector<Spare> retired;
  lock(*spares.sync);
  retired.swap(spares.retired);
  if (!spares.kept.empty()) {
    result.contents = std::move(spares.kept.back().buffer);
    result.held = spares.kept.back().counted;
    spares.bytes -= result.held;
    spares.kept.pop_back();
  }
  unlock(*spares.sync);
  if (result.held > 0) adopt(pool, item, result.held);
  std::size_t freed = 0;
  for (const Spare& spare : retired) freed += spare.counted;
  retired.clear();
  if (freed > 0) give_back(pool, freed);
}

// Decodes entry `item` into `result`, growing the output only as the budget allows.
void decode_ahead(Pipeline& pipeline, std::size_t item, Ahead& result) {
  take_spare(pipeline.spares, pipeline.pool, item, result);
  StreamDecoder decoder(pipeline.reader.files[item].data);
  for (;;) {
    const DecodeResult decoded = decoder.decode_some(result.contents, result.held);
    if (decoded.status == DecodeStatus::needs_room) {
      if (!hold(pipeline.pool, item, decoded.wanted - result.held)) return;
      result.held = decoded.wanted;
    } else if (decoded.status == DecodeStatus::out_of_memory) {
      result.contents.release();
      result.decode_at_commit = true;
      return;
    } else {
      result.decode_failed = decode_fault(decoded);
      return;
    }
  }
}

void work(void* argument) {
  Pipeline& pipeline = *static_cast<Pipeline*>(argument);
  std::vector<std::uint8_t> buffer(DIGEST_READ_SIZE);
  while (const std::optional<std::size_t> item = claim(pipeline.pool)) {
    const FileEntry& entry = pipeline.reader.files[*item];
    Ahead& result = pipeline.ahead[*item];
    result.destination = destination_of(entry);
    result.check = check_on_disk(entry, pipeline.install, result.destination, pipeline.md5, buffer);
    if (!result.check.fault && !result.check.current) decode_ahead(pipeline, *item, result);
    deliver(pipeline.pool, *item);
  }
}

void commit_all(Pipeline& pipeline, DonePages& pages, WorkerThreads& threads) {
  platform::InsideDir& install = pipeline.install;
  for (std::size_t i = 0; i < pipeline.reader.files.size(); ++i) {
    await(pipeline.pool, i);
    Ahead result = std::move(pipeline.ahead[i]);
    const FileEntry& entry = pipeline.reader.files[i];
    // A fault ends the process: the workers are stopped first, so it ends with
    // the main thread alone, as one-by-one extraction does, not with workers in
    // the middle of a system call (under Wine a failing run whose workers were
    // still at work once ended in a crash, status -11, not the fast fail).
    if (result.check.fault || result.decode_failed) {
      stop(pipeline.pool);
      join_threads(threads);
    }
    if (begin_commit(entry, install, result.destination, result.check)) {
      note_writing(pages.progress);
      if (result.decode_failed) raise(*result.decode_failed);
      if (result.decode_at_commit) decompress(entry, result.contents);
      // A file that cannot be written is passed over; the next start tries again.
      (void)platform::write_file(install, result.destination, result.contents.view());
    }
    const std::size_t kept = keep_spare(pipeline.spares, result);
    result.contents.release();
    taken(pipeline.pool, i, kept);
    pages.done_up_to(entry.data.data() + entry.data.size());
  }
}

void extract_one_by_one(const BinReader& reader, platform::InsideDir& install, ExtractScratch& scratch,
                        DonePages& pages) {
  for (const FileEntry& entry : reader.files) {
    extract_into(entry, install, scratch, pages.progress);
    pages.done_up_to(entry.data.data() + entry.data.size());
  }
}

// False, with nothing done, when the system gives no thread at all.
bool extract_in_parallel(const BinReader& reader, const platform::Md5Algorithm& md5,
                         platform::InsideDir& install, unsigned workers, DonePages& pages) {
  Pipeline pipeline{reader, md5, install, OrderedPool(reader.files.size(), AHEAD_ENTRIES_PER_WORKER * workers),
                    std::vector<Ahead>(reader.files.size()), Spares{}};
  pipeline.pool.budget = AHEAD_BYTES;
  pipeline.pool.after = commit_bounds(reader);
  WorkerThreads threads;
  if (start_threads(threads, workers, work, &pipeline) == 0) return false;
  commit_all(pipeline, pages, threads);
  stop(pipeline.pool);
  join_threads(threads);
  return true;
}

}  // namespace

void extract_into(const FileEntry& entry, platform::InsideDir& install, ExtractScratch& scratch,
                  Progress* progress) {
  const platform::NativePath destination = destination_of(entry);
  if (!begin_commit(entry, install, destination,
                    check_on_disk(entry, install, destination, scratch.md5, scratch.read_buffer))) {
    return;
  }
  note_writing(progress);
  // Decoded whole before the destination is opened: a bad stream leaves it untouched.
  scratch.contents.clear();
  decompress(entry, scratch.contents);
  // A file that cannot be written is passed over; the next start tries again.
  (void)platform::write_file(install, destination, scratch.contents.view());
}

std::vector<std::size_t> commit_bounds(const BinReader& reader) {
  using Keys = std::unordered_map<platform::NativePath, std::size_t>;
  std::vector<std::size_t> after(reader.files.size(), 0);
  Keys file_at;  // key -> 1 + the last entry with that key
  Keys below;    // folder key -> 1 + the last entry below it
  std::size_t barrier = 0;
  for (std::size_t j = 0; j < reader.files.size(); ++j) {
    const std::optional<platform::NativePath> key = platform::name_key(reader.files[j].path);
    if (!key) {
      after[j] = j;
      barrier = j + 1;
      continue;
    }
    std::size_t bound = barrier;
    const auto look = [&](const Keys& keys, const platform::NativePath& k) {
      if (const auto it = keys.find(k); it != keys.end()) bound = std::max(bound, it->second);
    };
    look(file_at, *key);
    look(below, *key);
    for (std::size_t i = key->find(platform::NAME_KEY_SEPARATOR); i != platform::NativePath::npos;
         i = key->find(platform::NAME_KEY_SEPARATOR, i + 1)) {
      const platform::NativePath folder = key->substr(0, i);
      look(file_at, folder);
      below[folder] = j + 1;
    }
    file_at[*key] = j + 1;
    after[j] = bound;
  }
  return after;
}

// The main thread keeps a core of its own: every write waits for it.
unsigned extraction_workers(unsigned cores) { return cores <= 1 ? 0 : std::min(cores - 1, MAX_EXTRACT_WORKERS); }

void extract_all(const BinReader& reader, std::span<const std::uint8_t> payload,
                 const platform::NativePath& install_dir, unsigned workers, Progress* progress) {
  ExtractScratch scratch;
  if (!scratch.md5.usable()) {
    fail("the system's MD5 could not be opened: " + platform::describe(platform::OsError{scratch.md5.error()}));
  }
  DonePages pages{payload, 0, progress};
  platform::InsideDir install(install_dir);
  if (workers > 0 && reader.files.size() > 1 && extract_in_parallel(reader, scratch.md5, install, workers, pages)) {
    return;
  }
  extract_one_by_one(reader, install, scratch, pages);
}
