#pragma once
// Bringing the packed files up to date in the installation directory.
//
// With workers (extract_all), entries take their turn in payload order on the
// calling thread. The worker that claims an entry digests the file on disk and,
// unless it is current, decodes the stream and checks the contents' digest.
// Entries are claimed in payload order, but for the longest streams, claimed
// first (fewer than the workers, within the pool's bounds).
// Who digests and who writes a large file (one past its first four pieces,
// about 1 MiB): a thread of the decoding worker's own digests its pieces beside
// the decode and, on Linux, adds them to an unnamed file (O_TMPFILE, on the
// destination's file system, no name and no folder made), whose pieces the
// decoder then fills again, so the memory it holds does not grow with the file.
// Where no unnamed file can be had (Windows, no O_TMPFILE, no /proc) the
// contents are held whole. At its turn an entry's lines are printed and its
// fault, if any, raised (a streamed file is then dropped, and vanishes); only
// then is its destination name made, truncated or replaced, by whichever worker
// claims it passed on: the held contents written (platform::write_file), or the
// unnamed file named (platform::place_unnamed). Writes keep payload order only
// between entries that may meet on disk (commit_bounds).
// Only the calling thread prints and ends the process: a worker hands what it
// found on as a failure::Fault, and at that entry's turn the pool is stopped,
// every earlier entry written and the workers joined before it is raised. So the
// lines, the failure and what was written before it are those of one-by-one
// extraction (extract_into): both take the same steps (work_on, take_turn,
// write_result in extract.cpp).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bytes.hpp"
#include "payload_index.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "platform_digest.hpp"
#include "progress_record.hpp"

namespace extraction {

/// Existing files are digested through a buffer of this size.
inline constexpr std::size_t DIGEST_READ_SIZE = std::size_t(64) << 10;

/// A file's decoded contents, in pieces filled one after another: growing
/// copies nothing, where a buffer grown by doubling copies all it holds at each
/// step (under Wine's heap, a large part of a large file's cost). The pieces
/// start at 64 KiB and double up to 1 MiB.
struct Decoded {
  std::vector<Bytes> pieces;  // the contents, in order; those behind them empty
};

/// What the extraction reuses from entry to entry: the system's MD5, the buffer
/// existing files are read through, and the pieces contents are decoded into
/// (their pages are mapped in once, for the largest file).
struct ExtractScratch {
  platform::Md5Algorithm md5;
  std::vector<std::uint8_t> read_buffer = std::vector<std::uint8_t>(DIGEST_READ_SIZE);
  Decoded contents;
};

/// The pages of the launcher's payload mapping behind a point that only moves
/// forward (the index walk, then the extraction), let go in steps: nothing behind
/// it is read again. Not for data that is not mapped from a file.
struct DonePages {
  std::span<const std::uint8_t> payload;
  std::size_t released = 0;      // payload bytes before this offset have been let go
  Progress* progress = nullptr;  // told how far the point has moved, when shown

  void done_up_to(const std::uint8_t* end);
};

/// Brings one file up to date below the root of `install`: "skip " when its digest
/// matches, else written afresh (after the two "writing " lines when it existed
/// and differed). A file that cannot be written is passed over silently; an
/// existing file that cannot be read, a stream that does not decode, or decoded
/// contents whose digest is not the stored one end the process, the destination
/// untouched. `progress`, when given, learns that a file is to be written.
void extract_into(const FileEntry& entry, platform::InsideDir& install, ExtractScratch& scratch,
                  Progress* progress = nullptr);

/// For each entry of `reader`, how many entries must be written before work on
/// it may start: all up to the last earlier one whose destination may be the
/// same file, a folder on its path or a file below it (as the platform compares
/// names), and every earlier one when its name may stand for anything.
std::vector<std::size_t> commit_bounds(const PayloadIndex& reader);

/// Worker threads are never more than this: past it the disk, not the cores, sets the pace.
inline constexpr unsigned MAX_EXTRACT_WORKERS = 16;

/// The worker threads for a process that may use `cores` processors: one per
/// core, at most MAX_EXTRACT_WORKERS; 0 on one core, where the extraction runs
/// on the calling thread alone.
unsigned extraction_workers(unsigned cores);

/// The quick check's part of an extraction (a launcher built with --quick-check,
/// holding the installation's lock). By entry: `known`, the facts the
/// installation record holds for this payload, with which a file is current
/// without being read ("skip" as ever); any other file has the full check.
/// `found`, filled by extract_all: the facts to keep, of a file found current
/// (taken before it was read, so a change during the read shows next time) or
/// written (taken once it is in place), when it last changed before `settled`.
struct QuickCheck {
  std::vector<std::optional<platform::FileFacts>> known;
  std::vector<std::optional<platform::FileFacts>> found;
  std::int64_t settled = 0;
};

/// Extracts every entry of `reader` into `install_dir`, with the lines, files and
/// failure each entry would give when handled one after another in payload order.
/// With `workers` threads, existing files are digested, streams decoded and
/// files written by them; the calling thread alone prints and ends the process,
/// taking each entry's turn in payload order. The pages of `payload` behind the
/// entries done are let go as it goes, and every buffer is freed before it
/// returns. `progress`, when given, learns how far it is and when a file is to
/// be written. `holds_lock`: the caller holds the installation's lock, so what a
/// killed write left beside a file found current may be taken away
/// (`platform::remove_leftover`). `quick`, when given: the quick check above.
void extract_all(const PayloadIndex& reader, std::span<const std::uint8_t> payload,
                 const platform::NativePath& install_dir, unsigned workers, Progress* progress = nullptr,
                 bool holds_lock = false, QuickCheck* quick = nullptr);

}  // namespace extraction
