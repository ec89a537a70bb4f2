// Bringing the packed files up to date in the installation directory.
#include "extract.hpp"

#include <algorithm>
#include <unordered_map>

#include "checked_payload.hpp"
#include "console.hpp"
#include "failure.hpp"
#include "files.hpp"
#include "ordered_pool.hpp"
#include "paths.hpp"
#include "pool_sync.hpp"
#include "stream_decode.hpp"
#include "text.hpp"

namespace extraction {

namespace {

// What the file now at an entry's destination says: nothing (absent, no fault)
// when nothing can be opened there, else its digest text and whether it is the
// stored one, or the fault that ends the run when it cannot be read.
struct DiskCheck {
  std::optional<std::string> computed;
  bool current = false;
  std::optional<failure::Fault> fault;
};

DiskCheck check_on_disk(const FileEntry& entry, platform::InsideDir& install, const platform::NativePath& destination,
                        const platform::Md5Algorithm& md5, std::span<std::uint8_t> buffer) {
  const FileDigest digest = md5_file(install, destination, md5, buffer);
  if (digest.outcome == FileDigest::Outcome::unreadable && platform::is_missing(digest.error)) return {};
  if (digest.outcome == FileDigest::Outcome::unreadable) {
    return {
        std::nullopt, false,
        failure::fault_here("an operation expected to succeed returned an error: " + platform::describe(digest.error))};
  }
  if (digest.outcome == FileDigest::Outcome::digest_failed) {
    return {std::nullopt, false, failure::fault_here("the system's MD5 digest failed")};
  }
  std::string computed = text::hex_lower(digest.md5);
  const bool current = computed == text::decode_lenient(entry.md5);
  return {std::move(computed), current, std::nullopt};
}

constexpr std::size_t FIRST_PIECE = std::size_t(64) << 10;
constexpr std::size_t MOST_PIECE = std::size_t(1) << 20;

// True when `stored` is a digest in hexadecimal, in either case, and not
// `computed`. A stored text that is no digest names none to compare with: such
// a file is written on every start, as its check never finds it current.
bool names_other_digest(std::string_view stored, std::string_view computed) {
  if (stored.size() != computed.size()) return false;
  bool differs = false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const char c = stored[i] >= 'A' && stored[i] <= 'F' ? static_cast<char>(stored[i] - 'A' + 'a') : stored[i];
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
    differs = differs || c != computed[i];
  }
  return differs;
}

// What is known of an entry before its turn: its destination, the check of the
// file there, and unless that is current or faulty, the decoded contents or
// why they are not to be had. A large file's contents may instead be in an
// unnamed file, written as they decoded (`streamed`).
struct Result {
  platform::NativePath destination;  // below the installation directory
  DiskCheck check;
  Decoded contents;
  std::optional<failure::Fault> decode_failed;
  platform::UnnamedFile streamed;            // open when the contents went there
  bool stream_failed = false;                // an addition to `streamed` failed: nothing is to be written
  bool digest_beside = false;                // a long stream, claimed first: digested on a thread of its own
  bool keep_facts = false;                   // the quick check's: facts are taken
  std::optional<platform::FileFacts> facts;  // of the file found current, or written
};

// A large file's pieces, digested and, once it streams, added to its unnamed
// file on a thread of their own while the decoder fills the next ones: a piece
// is handed over once full, and never written to again until the thread is
// through with it. Without a thread, each piece is dealt with where it is handed.
struct PieceDigest {
  explicit PieceDigest(const platform::Md5Algorithm& md5) : digest(md5) {}
  PieceDigest(const PieceDigest&) = delete;
  PieceDigest& operator=(const PieceDigest&) = delete;
  ~PieceDigest() { finish_thread(); }

  platform::Md5 digest;
  platform::UnnamedFile* file = nullptr;  // set before the thread starts, when the contents stream
  bool write_failed = false;
  ordered::PoolSyncPtr sync;  // set while the thread runs
  ordered::WorkerThreads thread;
  std::vector<std::span<const std::uint8_t>> handed;  // under the lock
  std::size_t taken = 0;                              // of `handed`, by the thread
  std::size_t done = 0;                               // of `handed`, digested and added to `file`
  bool last = false;                                  // nothing more will be handed

  void finish_thread();
};

constexpr int HANDED = 0;  // the thread's condition: a piece was handed, or the last one
constexpr int DONE = 1;    // the decoder's: the thread is through with a piece

void add_to_file(PieceDigest& self, std::span<const std::uint8_t> piece) {
  if (platform::UNNAMED_FILES && self.file != nullptr && !self.write_failed) {
    self.write_failed = platform::append_unnamed(*self.file, piece).has_value();
  }
}

void take_piece(PieceDigest& self, std::span<const std::uint8_t> piece) {
  self.digest.update(piece);
  add_to_file(self, piece);
}

void digest_handed(void* argument) {
  PieceDigest& self = *static_cast<PieceDigest*>(argument);
  ordered::lock(*self.sync);
  for (;;) {
    while (self.taken == self.handed.size() && !self.last) ordered::wait(*self.sync, HANDED);
    if (self.taken == self.handed.size()) break;
    const std::span<const std::uint8_t> piece = self.handed[self.taken++];
    ordered::unlock(*self.sync);
    take_piece(self, piece);
    ordered::lock(*self.sync);
    if (platform::UNNAMED_FILES) {  // only a streamed file's decoder waits for its pieces
      ++self.done;
      ordered::wake_all(*self.sync, DONE);
    }
  }
  ordered::unlock(*self.sync);
}

// Digests what is still handed, and ends the thread; `digest` is then the caller's again.
void PieceDigest::finish_thread() {
  if (!sync) return;
  ordered::lock(*sync);
  last = true;
  ordered::wake_all(*sync, HANDED);
  ordered::unlock(*sync);
  ordered::join_threads(thread);
  sync.reset();
}

// The pieces held before any is handed on: 64 + 128 + 256 + 512 KiB. A file that
// ends within them is digested where it decoded; one that goes on starts the
// thread (with a pool) and hands them to it, then each piece as it fills.
constexpr std::size_t FIRST_HANDED = 4;
// The pieces a file's decode goes round once it streams, 3 MiB in all: the
// decoder fills one while the thread digests and writes the others. Small, so
// that little is left to digest once the decode ends.
constexpr std::size_t STREAM_PIECE = std::size_t(256) << 10;
constexpr std::size_t STREAM_PIECES = 12;

// Hands the full `piece` on: to the thread when one runs, else digested here.
void hand_piece(PieceDigest& pieces, std::span<const std::uint8_t> piece) {
  if (!pieces.sync) {
    take_piece(pieces, piece);
    return;
  }
  ordered::lock(*pieces.sync);
  pieces.handed.push_back(piece);
  ordered::wake_all(*pieces.sync, HANDED);
  ordered::unlock(*pieces.sync);
}

// Waits until the thread is through with the `count` pieces first handed to it.
void wait_through(PieceDigest& pieces, std::size_t count) {
  if (!pieces.sync) return;
  ordered::lock(*pieces.sync);
  while (pieces.done < count) ordered::wait(*pieces.sync, DONE);
  ordered::unlock(*pieces.sync);
}

// Once a file has filled its first pieces and goes on: the thread that digests
// its pieces, when `start` allows it, and with `stream_into` an unnamed file for
// it where the system makes one, the rest going there as they decode (where none
// is made the contents stay in memory, as a small file's do); then the first
// pieces handed on.
void start_handing(PieceDigest& pieces, platform::InsideDir* stream_into, Result& result, bool start) {
  if (start) {
    pieces.sync = ordered::make_pool_sync();
    if (ordered::start_threads(pieces.thread, 1, digest_handed, &pieces) == 0) pieces.sync.reset();
  }
  if (platform::UNNAMED_FILES && stream_into != nullptr &&
      !platform::open_unnamed(*stream_into, result.destination, result.contents.pieces[0].view(), result.streamed)) {
    pieces.file = &result.streamed;
  }
  for (std::size_t i = 0; i < FIRST_HANDED; ++i) hand_piece(pieces, result.contents.pieces[i].view());
}

// Decodes `entry`'s stream into `result` and compares the contents' digest with
// the stored one: the fault that ends the run at the entry's turn, if any. With
// `stream_into`, a file large enough to take several pieces streams into an
// unnamed file there, its pieces used again. With a pool, each new piece is
// first held in it for `item`, and the pieces of a long stream claimed first
// (`digest_beside`) are digested (and written) on a thread of their own as the
// decode goes on; when the pool stopped meanwhile, what `result` holds is of no
// use and no fault is given.
std::optional<failure::Fault> decode_checked(const FileEntry& entry, const platform::Md5Algorithm& md5, Result& result,
                                             platform::InsideDir* stream_into, ordered::OrderedPool* pool,
                                             std::size_t item) {
  Decoded& out = result.contents;
  for (Bytes& piece : out.pieces) piece.clear();
  if (platform::UNNAMED_FILES) result.streamed = platform::UnnamedFile();
  PieceDigest digest(md5);
  std::size_t i = 0;  // the piece being filled
  {
    // Let go once the stream ends, its window with it, while the thread digests what is left.
    StreamDecoder decoder(entry.data);
    for (;; ++i) {
      if (i == FIRST_HANDED) start_handing(digest, stream_into, result, pool != nullptr && result.digest_beside);
      const bool streams = platform::UNNAMED_FILES && digest.file != nullptr;
      std::size_t slot = i;
      if (streams && i >= FIRST_HANDED + STREAM_PIECES) {
        // The piece filled STREAM_PIECES before this one, once the thread is through with it.
        slot = FIRST_HANDED + (i - FIRST_HANDED) % STREAM_PIECES;
        wait_through(digest, i - STREAM_PIECES + 1);
        out.pieces[slot].clear();
      } else if (i == out.pieces.size()) {
        const std::size_t size =
            streams ? STREAM_PIECE : std::min(FIRST_PIECE << std::min<std::size_t>(i, 4), MOST_PIECE);
        if (pool != nullptr && !ordered::hold(*pool, item, size)) return std::nullopt;
        if (!out.pieces.emplace_back().reserve(size)) return failure::Fault{{}, {}, size};
      }
      Bytes& piece = out.pieces[slot];
      const DecodeResult decoded = decoder.decode_some(piece, piece.capacity());
      if (i >= FIRST_HANDED) hand_piece(digest, piece.view());
      if (decoded.status == DecodeStatus::needs_room) continue;
      if (std::optional<failure::Fault> fault = decode_fault(decoded)) return fault;
      break;
    }
  }
  if (i < FIRST_HANDED) {
    for (std::size_t j = 0; j <= i; ++j) take_piece(digest, out.pieces[j].view());
  }
  digest.finish_thread();
  if (platform::UNNAMED_FILES) result.stream_failed = digest.write_failed;
  const std::optional<platform::Md5Digest> got = digest.digest.finish();
  if (!got) return failure::fault_here("the system's MD5 digest failed");
  const std::string computed = text::hex_lower(*got);
  const std::string stored = text::decode_lenient(entry.md5);
  if (!names_other_digest(stored, computed)) return std::nullopt;
  return failure::fault_here(paths::shown_stored<platform::NativePath>(entry.path) + ": digest mismatch: stored " +
                             stored + ", contents give " + computed);
}

// The quick check of the entry `index`: current, unread, when the file's facts
// are the ones the record holds. Else they are taken before the file is read.
bool current_by_facts(platform::InsideDir& install, const QuickCheck& quick, std::size_t index, Result& result) {
  result.keep_facts = true;
  result.facts = platform::file_facts(install, result.destination);
  if (!result.facts || index >= quick.known.size() || quick.known[index] != result.facts) return false;
  result.check = {std::string(), true, std::nullopt};  // no digest computed; "skip" needs none
  return true;
}

// With `holds_lock`, a file found current loses what a killed write of another
// version may have left beside it; a file to be written loses it as it is written.
void work_on(const FileEntry& entry, platform::InsideDir& install, const platform::Md5Algorithm& md5,
             std::span<std::uint8_t> buffer, Result& result, ordered::OrderedPool* pool, std::size_t item,
             bool holds_lock, const QuickCheck* quick) {
  // Opened through no link: one planted there reads as missing, and the write to
  // it fails and is passed over.
  result.destination = paths::join(platform::NativePath(), entry.path);
  if (quick == nullptr || !current_by_facts(install, *quick, item, result)) {
    result.check = check_on_disk(entry, install, result.destination, md5, buffer);
    if (!result.check.current) result.facts.reset();  // taken again once it is written
  }
  if (result.check.current && holds_lock) platform::remove_leftover(install, result.destination);
  if (result.check.fault || result.check.current) return;
  result.decode_failed = decode_checked(entry, md5, result, &install, pool, item);
}

// The folders a file goes into. The installation directory and the folders
// above it are followed as they are. One that cannot be made shows up as a
// failed write.
void make_folders(platform::InsideDir& install, const platform::NativePath& destination) {
  if (!platform::open_root(install)) (void)create_dir_all(install.root);
  (void)platform::make_dirs(install, paths::parent(destination));
}

// An entry's turn, on the main thread: its lines, then the fault it carries,
// raised. False when its file is current and nothing is to be written.
bool take_turn(const FileEntry& entry, platform::InsideDir& install, const Result& result, Progress* progress) {
  const DiskCheck& check = result.check;
  if (check.fault) failure::raise(*check.fault);
  if (check.computed) {
    if (check.current) {
      console::print_progress("skip " + paths::shown_stored<platform::NativePath>(entry.path) + "\n");
      return false;
    }
    console::print_progress("writing " + text::display(paths::join(install.root, entry.path)) + "\n" +
                            text::decode_lenient(entry.md5) + " -> " + *check.computed + "\n");
  }
  note_writing(progress);
  if (result.decode_failed) {
    make_folders(install, result.destination);  // as one-by-one extraction did before it decoded
    failure::raise(*result.decode_failed);
  }
  return true;
}

// After its turn, on any thread. A file that cannot be written is passed over;
// the next start tries again. The quick check takes its facts once it is in place.
void write_result(platform::InsideDir& install, Result& result) {
  make_folders(install, result.destination);
  bool written = false;
  if (platform::UNNAMED_FILES && result.streamed.native != -1) {
    written = !result.stream_failed && !platform::place_unnamed(install, result.destination, result.streamed);
    result.streamed = platform::UnnamedFile();
  } else {
    std::vector<std::span<const std::uint8_t>> pieces;
    for (const Bytes& piece : result.contents.pieces) {
      if (piece.size() > 0) pieces.push_back(piece.view());
    }
    written = !platform::write_file(install, result.destination, pieces);
  }
  if (written && result.keep_facts) result.facts = platform::file_facts(install, result.destination);
}

// What the quick check keeps of an entry's facts: those of a file that last
// changed before `settled`, when a change after it cannot share its times.
void keep_facts(QuickCheck* quick, std::size_t index, const Result& result) {
  if (quick == nullptr || !result.facts || result.facts->changed >= quick->settled) return;
  quick->found[index] = result.facts;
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

// Decoded contents held by entries not yet written, beyond the entry whose turn
// is next: bounds the memory that work ahead takes, whatever the number of workers.
constexpr std::size_t AHEAD_BYTES = std::size_t(64) << 20;
// Entries a worker may be past the turns: enough to keep every worker busy
// behind a large file.
constexpr std::size_t AHEAD_ENTRIES_PER_WORKER = 32;

struct Pipeline {
  const PayloadIndex& reader;
  const platform::Md5Algorithm& md5;
  platform::InsideDir& install;  // shared by the workers and the main thread
  bool holds_lock;
  const QuickCheck* quick;
  ordered::OrderedPool pool;
  std::vector<Result> results;
  std::span<const std::uint8_t> payload;  // the launcher's own, whose pages a worker lets go
};

// A stream a worker has decoded is not read again (unless its memory ran out):
// its pages are let go at once rather than when its turn comes, which may be
// far behind the workers' claims. Smaller streams share their pages with their
// neighbours and are left to the turns; one whose file was current was never
// read, and costs no call.
constexpr std::size_t DROPPED_BY_WORKER = std::size_t(64) << 10;

void drop_decoded_stream(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> stream) {
  if (stream.size() < DROPPED_BY_WORKER || stream.data() < payload.data() ||
      stream.data() + stream.size() > payload.data() + payload.size()) {
    return;
  }
  platform::drop_resident_pages(stream);
}

void work(void* argument) {
  Pipeline& pipeline = *static_cast<Pipeline*>(argument);
  std::vector<std::uint8_t> buffer(DIGEST_READ_SIZE);
  while (true) {
    const std::optional<ordered::Claim> claimed = ordered::claim(pipeline.pool);
    if (!claimed) return;
    const std::size_t item = claimed->item;
    Result& result = pipeline.results[item];
    if (claimed->to_finish) {
      write_result(pipeline.install, result);
      result.contents = Decoded{};
      ordered::finished(pipeline.pool, item);
      continue;
    }
    work_on(pipeline.reader.files[item], pipeline.install, pipeline.md5, buffer, result, &pipeline.pool, item,
            pipeline.holds_lock, pipeline.quick);
    if (!result.check.current && !result.check.fault) {
      drop_decoded_stream(pipeline.payload, pipeline.reader.files[item].data);
    }
    // Streamed contents are in their file: the pieces they went round are of no
    // more use, and are let go once the entry's turn may come.
    Decoded spent;
    if (platform::UNNAMED_FILES && result.streamed.native != -1) spent = std::move(result.contents);
    ordered::deliver(pipeline.pool, item);
  }
}

void take_turns(Pipeline& pipeline, DonePages& pages, ordered::WorkerThreads& threads) {
  for (std::size_t i = 0; i < pipeline.reader.files.size(); ++i) {
    ordered::await(pipeline.pool, i);
    Result& result = pipeline.results[i];
    const FileEntry& entry = pipeline.reader.files[i];
    // Memory that ran out while others held theirs is tried for again, as
    // one-by-one extraction would have.
    if (result.decode_failed && result.decode_failed->allocation != 0) {
      result.decode_failed = decode_checked(entry, pipeline.md5, result, &pipeline.install, nullptr, i);
    }
    // A fault ends the process once the workers have written every earlier entry
    // and stopped: it ends with the main thread alone, as one-by-one extraction
    // does, not with workers in the middle of a system call.
    if (result.check.fault || result.decode_failed) {
      ordered::stop(pipeline.pool);
      ordered::join_threads(threads);
    }
    if (take_turn(entry, pipeline.install, result, pages.progress)) {
      ordered::pass_on(pipeline.pool, i);
    } else {
      ordered::taken(pipeline.pool, i);
    }
    pages.done_up_to(entry.data.data() + entry.data.size());
  }
}

// Streams of at least this many bytes are started before their place.
constexpr std::size_t LONG_STREAM = std::size_t(512) << 10;

// The entries whose streams are long, longest first, fewer than the workers:
// started first, the longest decodes end near the others' rather than after them.
std::vector<std::size_t> long_streams_first(const PayloadIndex& reader, unsigned workers) {
  std::vector<std::size_t> items;
  for (std::size_t i = 0; i < reader.files.size(); ++i) {
    if (reader.files[i].data.size() >= LONG_STREAM) items.push_back(i);
  }
  std::stable_sort(items.begin(), items.end(), [&](std::size_t a, std::size_t b) {
    return reader.files[a].data.size() > reader.files[b].data.size();
  });
  if (items.size() >= workers) items.resize(workers - 1);
  return items;
}

// False, with nothing done, when the system gives no thread at all.
bool extract_in_parallel(const PayloadIndex& reader, const platform::Md5Algorithm& md5, platform::InsideDir& install,
                         bool holds_lock, QuickCheck* quick, unsigned workers, DonePages& pages) {
  Pipeline pipeline{reader,
                    md5,
                    install,
                    holds_lock,
                    quick,
                    ordered::OrderedPool(reader.files.size(), AHEAD_ENTRIES_PER_WORKER * workers),
                    std::vector<Result>(reader.files.size()),
                    pages.payload};
  pipeline.pool.budget = AHEAD_BYTES;
  pipeline.pool.after = commit_bounds(reader);
  pipeline.pool.first = long_streams_first(reader, workers);
  // Only they: a shorter stream's decode ends well before theirs, and threads of
  // its own beside every worker's would take cores from the longest decodes.
  for (const std::size_t item : pipeline.pool.first) pipeline.results[item].digest_beside = true;
  ordered::WorkerThreads threads;
  if (ordered::start_threads(threads, workers, work, &pipeline) == 0) return false;
  take_turns(pipeline, pages, threads);
  ordered::stop(pipeline.pool);  // the workers write what was passed on, then end
  ordered::join_threads(threads);
  for (std::size_t i = 0; i < pipeline.results.size(); ++i) keep_facts(quick, i, pipeline.results[i]);
  return true;
}

void extract_one(const FileEntry& entry, std::size_t index, platform::InsideDir& install, ExtractScratch& scratch,
                 Progress* progress, bool holds_lock, QuickCheck* quick) {
  Result result;
  result.contents = std::move(scratch.contents);
  work_on(entry, install, scratch.md5, scratch.read_buffer, result, nullptr, index, holds_lock, quick);
  if (take_turn(entry, install, result, progress)) write_result(install, result);
  keep_facts(quick, index, result);
  scratch.contents = std::move(result.contents);
}

// The quick check's first pass, on the calling thread: the entries from the
// first on whose facts are the known ones take their turns ("skip") here, where
// workers would only hand each one back, a cost of its own with many small files.
// The index of the first entry that is not one of them.
std::size_t take_leading_current(const PayloadIndex& reader, platform::InsideDir& install, QuickCheck& quick,
                                 bool holds_lock, DonePages& pages) {
  std::size_t i = 0;
  for (; i < reader.files.size(); ++i) {
    const FileEntry& entry = reader.files[i];
    Result result;
    result.destination = paths::join(platform::NativePath(), entry.path);
    if (!current_by_facts(install, quick, i, result)) break;
    if (holds_lock) platform::remove_leftover(install, result.destination);
    (void)take_turn(entry, install, result, pages.progress);
    keep_facts(&quick, i, result);
    pages.done_up_to(entry.data.data() + entry.data.size());
  }
  return i;
}

// Every entry of `reader`, by `workers` threads, else one by one; `quick`, when
// given, by its entries' indices in `reader`.
void extract_entries(const PayloadIndex& reader, ExtractScratch& scratch, platform::InsideDir& install, bool holds_lock,
                     QuickCheck* quick, unsigned workers, DonePages& pages) {
  if (quick != nullptr) quick->found.assign(reader.files.size(), std::nullopt);
  if (workers > 0 && reader.files.size() > 1 &&
      extract_in_parallel(reader, scratch.md5, install, holds_lock, quick, workers, pages)) {
    return;
  }
  for (std::size_t i = 0; i < reader.files.size(); ++i) {
    const FileEntry& entry = reader.files[i];
    extract_one(entry, i, install, scratch, pages.progress, holds_lock, quick);
    pages.done_up_to(entry.data.data() + entry.data.size());
  }
}

}  // namespace

void extract_into(const FileEntry& entry, platform::InsideDir& install, ExtractScratch& scratch, Progress* progress) {
  extract_one(entry, 0, install, scratch, progress, false, nullptr);
}

std::vector<std::size_t> commit_bounds(const PayloadIndex& reader) {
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

// The main thread only takes the turns: the workers have every core.
unsigned extraction_workers(unsigned cores) { return cores <= 1 ? 0 : std::min(cores, MAX_EXTRACT_WORKERS); }

void extract_all(const PayloadIndex& reader, std::span<const std::uint8_t> payload,
                 const platform::NativePath& install_dir, unsigned workers, Progress* progress, bool holds_lock,
                 QuickCheck* quick) {
  ExtractScratch scratch;
  if (!scratch.md5.usable()) {
    failure::fail("the system's MD5 could not be opened: " +
                  platform::describe(platform::OsError{scratch.md5.error()}));
  }
  DonePages pages{payload, 0, progress};
  platform::InsideDir install(install_dir);
  if (quick == nullptr) {
    extract_entries(reader, scratch, install, holds_lock, nullptr, workers, pages);
    return;
  }
  quick->found.assign(reader.files.size(), std::nullopt);
  quick->settled = platform::settled_time();
  const std::size_t first = take_leading_current(reader, install, *quick, holds_lock, pages);
  if (first == 0) extract_entries(reader, scratch, install, holds_lock, quick, workers, pages);
  if (first == 0 || first == reader.files.size()) return;
  // The rest as a payload of its own: nothing before it was written, so nothing there waits for it.
  PayloadIndex rest;
  rest.files.assign(reader.files.begin() + static_cast<std::ptrdiff_t>(first), reader.files.end());
  QuickCheck rest_quick;
  rest_quick.settled = quick->settled;
  rest_quick.known.assign(quick->known.begin() + static_cast<std::ptrdiff_t>(std::min(first, quick->known.size())),
                          quick->known.end());
  extract_entries(rest, scratch, install, holds_lock, &rest_quick, workers, pages);
  std::copy(rest_quick.found.begin(), rest_quick.found.end(),
            quick->found.begin() + static_cast<std::ptrdiff_t>(first));
}

}  // namespace extraction
