#pragma once
// The installation record of launchers built with --remove-stale or
// --quick-check: which files kelvanto launchers put in an installation folder,
// so that a newer payload's start removes those it no longer carries, and
// nothing else; with the quick check also, for the payload it names, each
// file's facts, so that a start of that payload reads no file they show unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extract.hpp"
#include "install_record_format.hpp"
#include "payload_index.hpp"
#include "platform/files.hpp"

namespace install_record {

/// Where the record of the installation folder `install_dir` is kept: beside it,
/// "<folder>.kelvanto-record", as the Linux lock file is. Outside the folder, no
/// payload entry can name it, and a silent install's wipe leaves it.
platform::NativePath record_path(const platform::NativePath& install_dir);

/// What the index walk of a launcher with the quick check found of its payload.
struct PayloadSeen {
  std::uint64_t identity = install_record_format::EMPTY_IDENTITY;  // payload_identity, taken as the walk goes
  std::vector<install_record_format::ByteRange> index_reads;       // install_record_format::index_reads
};

/// The parts of a payload the record of `install_dir` says its index walk reads,
/// for the walk to ask for them all at once; none when there is no record of the
/// newest form. Read without the lock: a hint only, wrong ones cost only time.
std::vector<install_record_format::ByteRange> recorded_index_reads(const platform::NativePath& install_dir);

/// What the record held before this start's writes, and this payload's names.
struct Recorded {
  std::optional<std::vector<std::string>> names;     // absent: no record, or none that reads whole and undamaged
  std::optional<std::vector<std::uint8_t>> on_disk;  // what the record holds now, when known
  bool current = false;                              // it names exactly the payload's files, in order: nothing is stale
  std::vector<std::string> payload;                  // the payload's stored paths, in order
  bool removes = true;                               // --remove-stale
  std::optional<std::uint64_t> identity;             // --quick-check: this payload's (payload_identity)
  extraction::QuickCheck quick;                      // --quick-check: the facts known, then found
  bool same_payload = false;                         // --quick-check: the record names this payload
  std::vector<install_record_format::ByteRange> index_reads;  // --quick-check: this payload's
  bool reads_current = false;                                 // --quick-check: the record holds them
};

/// Before the extraction: reads the record and, unless it names exactly
/// `reader`'s files (an up-to-date start: nothing is written), makes it name them
/// too, so that a start killed while it writes leaves none of its files
/// unrecorded; what it found goes into `before`. False without the installation's
/// lock (`locked` false: another launcher may be writing the folder): then nothing
/// is removed and the record is left as it is. `wiped`: the folder was emptied (a
/// silent install), so the old record names nothing there. `removes`: the
/// launcher removes stale files. `quick`, when given: it has the quick check; the facts
/// the record holds for this same payload go to `before.quick.known` (none with
/// `full_check`), and the record is written before the extraction only when
/// files are to be removed.
bool note_payload(const PayloadIndex& reader, const platform::NativePath& install_dir, bool locked, bool wiped,
                  bool removes, const PayloadSeen* quick, bool full_check, Recorded& before);

/// After every entry of the payload had its turn: removes the regular files that
/// `before` names and the payload does not carry (reached through no link; a link,
/// folder, pipe or device at such a name is passed over and forgotten), then the
/// folders those removals left empty, a "removing <path>" line each. The record
/// then names the payload's files and the stale ones that stayed (in use), written
/// only when that differs from what it holds. No old record removes nothing.
/// Without `before.removes` nothing is removed and the record names the payload's
/// files alone; with the quick check it also holds the facts `before.quick` found
/// and the payload's index reads.
void remove_stale(const platform::NativePath& install_dir, Recorded& before);

}  // namespace install_record
