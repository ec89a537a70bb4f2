// The run sequence: arguments, flags, payload index, installation directory,
// its lock, wipe, extraction, launch.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "app_launch.hpp"
#include "checked_payload.hpp"
#include "console.hpp"
#include "extract.hpp"
#include "failure.hpp"
#include "files.hpp"
#include "install_record.hpp"
#include "install_record_format.hpp"
#include "launcher_image.hpp"
#include "own_command_line.hpp"
#include "paths.hpp"
#include "platform/files.hpp"
#include "platform/image.hpp"
#include "platform/lock.hpp"
#include "platform/system.hpp"
#include "platform/wipe.hpp"
#include "progress_show.hpp"
#include "run_sequence.hpp"

namespace {

/// The installation directory: `name` (the launcher record's) in the user's local
/// application-data folder, or absent when there is no such folder. Looks at
/// nothing on disk.
std::optional<platform::NativePath> resolve_install_dir(std::string_view name) {
  const std::optional<platform::NativePath> folder = platform::local_app_data();
  if (!folder) return std::nullopt;
  return paths::join(*folder, name);
}

// Indexing reads a header or two per entry, and the system maps a whole
// page-cache folio (up to some hundred KiB) in with each page read: what the walk
// passed is let go as it goes, so the payload never becomes resident all at
// once, and the rest at its end. From a cold cache the walk reads the pages it
// touches only: the read-ahead around each would read most of a large payload.
// Each header gives the next one's place, so those reads wait one after another,
// unless `hints` (where an installation record says they lie) has them asked for
// together first. With `seen`, the quick check's identity is taken as the walk
// goes, while each digest's page is still there.
PayloadIndex index_own_payload(std::span<const std::uint8_t> payload,
                               std::span<const install_record_format::ByteRange> hints,
                               install_record::PayloadSeen* seen) {
  PayloadIndex reader;
  IndexWalk walk;
  extraction::DonePages pages{payload};
  platform::expect_reads(payload, true);
  platform::read_ahead(payload, hints);
  while (!walk.done) {
    const std::size_t had = reader.files.size();
    read_index_step(payload, walk, reader);
    if (seen != nullptr && reader.files.size() > had) {
      seen->identity = install_record_format::identity_with(seen->identity, reader.files.back());
    }
    pages.done_up_to(payload.data() + walk.at);
  }
  platform::expect_reads(payload, false);
  platform::drop_resident_pages(payload);
  if (seen != nullptr) seen->index_reads = install_record_format::index_reads(reader, payload);
  return reader;
}

/// The record in the launcher's own payload section, or absent after the line
/// saying why there is none (a bare stub, or a file that lost its section).
std::optional<LauncherRecord> find_own_record() {
  std::span<const std::uint8_t> section;
  std::optional<std::string> why = platform::own_payload_section(section);
  LauncherRecord record;
  if (!why) why = decode_launcher_record(section, record);
  if (!why) return record;
  console::print_err("no payload in this launcher: " + *why + "\n");
  return std::nullopt;
}

unsigned extraction_workers_here() {
#ifdef KELVANTO_FIXED_WORKERS
  // A build for the test suites: a fixed count gives them a reference to compare with.
  return KELVANTO_FIXED_WORKERS;
#else
  return extraction::extraction_workers(platform::usable_cores());
#endif
}

// How long a launcher waits for another one that brings the same installation up
// to date; a first install of a large application takes seconds, not minutes.
constexpr std::uint32_t LOCK_WAIT_MS = 60'000;

// The bound, shorter for the suites that hold the lock to watch a launcher give up.
std::uint32_t lock_wait_ms() {
  const std::optional<std::string> test_bound = platform::env_var("KELVANTO_TEST_LOCK_WAIT_MS");
  return test_bound ? static_cast<std::uint32_t>(std::strtoul(test_bound->c_str(), nullptr, 10)) : LOCK_WAIT_MS;
}

/// The installation folder's lock, so that launchers started together take turns
/// and none rewrites a file another is writing. Without it (it cannot be made
/// here, or another launcher kept it for the whole bound) the run goes on as it
/// would alone.
platform::InstallLock take_install_lock(const platform::NativePath& install_dir, Progress& progress) {
  platform::InstallLock lock;
  // The benchmark's reference: the same start without the lock.
  if (platform::env_var("KELVANTO_TEST_NO_LOCK")) return lock;
  platform::OsError error;
  // Tried first without waiting: only a launcher that does wait says so.
  platform::LockOutcome outcome = platform::lock_install_dir(install_dir, 0, lock, error);
  if (outcome == platform::LockOutcome::unavailable && platform::is_missing(error) &&
      create_dir_all(paths::parent(install_dir))) {
    // The data folder the lock file sits in comes before the first install.
    outcome = platform::lock_install_dir(install_dir, 0, lock, error);
  }
  if (outcome == platform::LockOutcome::timed_out) {
    progress.stage = static_cast<int>(ProgressStage::waiting);
    outcome = platform::lock_install_dir(install_dir, lock_wait_ms(), lock, error);
    progress.stage = static_cast<int>(ProgressStage::installing);
  }
  if (outcome == platform::LockOutcome::timed_out) {
    console::print_err("another launcher kept the installation directory locked: going on without the lock\n");
  }
  return lock;
}

// KELVANTO_FULL_CHECK set (and not "0"): a launcher with the quick check reads every file this once.
bool full_check_asked() {
  const std::optional<std::string> asked = platform::env_var("KELVANTO_FULL_CHECK");
  return asked && !asked->empty() && *asked != "0";
}

}  // namespace

int run(Arguments arguments) {
  const std::vector<std::string>& args = arguments.args;
  const std::string arg0 = args.empty() ? std::string() : args.front();
  const std::vector<std::string> launcher_args(args.empty() ? args.end() : args.begin() + 1, args.end());
  const own_command_line::RunFlags flags =
      own_command_line::run_flags(arg0, launcher_args, platform::bare_program_names());

  const std::optional<LauncherRecord> record = find_own_record();
  // Nothing to install: a caller must not read this as success.
  if (!record) return 1;
  // Where the packer asked for a window, a failure shows to a person at the desktop, who would see
  // nothing else; never in a silent install, which no one watches.
  if (record->window_title && !flags.silent_install) failure::show_in_box(*record->window_title);
  if (arguments.invalid) {
    failure::fail("argument " + std::to_string(*arguments.invalid) + " is not valid Unicode");
  }
  const std::span<const std::uint8_t> payload = record->payload;
  const std::optional<platform::NativePath> install_dir = resolve_install_dir(record->install_name);
  std::optional<install_record::PayloadSeen> seen;
  if (record->quick_check) seen.emplace();
  std::vector<install_record_format::ByteRange> hints;
  if (platform::READS_AHEAD && seen && install_dir) hints = install_record::recorded_index_reads(*install_dir);
  std::optional<PayloadIndex> reader(index_own_payload(payload, hints, seen ? &*seen : nullptr));
  if (!install_dir) {
    console::print_err("not found data local dir\n");
    // Nothing was installed or started: a caller must not read this as success.
    return 1;
  }
  {
    // Held over the wipe and the extraction, and let go before the launch: a
    // long-running application never holds up the next start.
    // Only where the packer asked for it, and never in a silent install, which no one watches.
    const bool show = record->window_title && !flags.silent_install;
    Progress progress;
    ProgressShow shown;
    if (show) {
      progress.total = payload.size();
      shown = start_progress_show(progress, *record->window_title);
    }
    const platform::InstallLock lock = take_install_lock(*install_dir, progress);
    if (flags.silent_install) platform::remove_tree(*install_dir);
    // An application there already is one being updated.
    if (show && platform::can_open(paths::join(*install_dir, reader->exe))) {
      progress.stage = static_cast<int>(ProgressStage::updating);
    }
    install_record::Recorded recorded;
    const bool noted =
        (record->remove_stale || record->quick_check) &&
        install_record::note_payload(*reader, *install_dir, lock.native != -1, flags.silent_install,
                                     record->remove_stale, seen ? &*seen : nullptr, full_check_asked(), recorded);
    extraction::extract_all(*reader, payload, *install_dir, extraction_workers_here(), show ? &progress : nullptr,
                            lock.native != -1, noted && record->quick_check ? &recorded.quick : nullptr);
    if (noted) install_record::remove_stale(*install_dir, recorded);
    end_progress_show(progress, shown);
  }
  const std::string exe = std::move(reader->exe);
  reader.reset();
  failure::starting_application();
  // The application's status is the launcher's: an installer or script that runs
  // the launcher must see a failed install or a crash as such.
  return launch_app(*install_dir, exe, launcher_args, flags.install_by_name, flags.quick_support_by_name);
}
