#pragma once
// The launcher's progress stream and standard error.

#include <string_view>

namespace console {

/// Appends to the progress stream (platform::progress_stream: standard output on
/// Windows, standard error on POSIX), line-buffered: complete lines are written at
/// once. A failed write ends the process with "failed printing to stdout: ..."
/// (or "stderr", the stream's name).
void print_progress(std::string_view text);

/// Whether the routine lines, "skip " and "executing ", reach the progress stream
/// (they do until told otherwise). The writing pair always does: it tells of a
/// repair. The Linux entry point leaves them out unless KELVANTO_VERBOSE asks
/// for them, since a command there is silent when all is well; Windows keeps
/// every line.
void show_routine_progress(bool shown);

/// Keeps `line` as the last line of the progress stream, a terminal, rewritten in
/// place; lines printed meanwhile go above it. An empty `line` erases it. May be
/// called from another thread than the one printing; a failed write is ignored
/// (the line is a courtesy, the run goes on without it).
void show_status(std::string_view line);

/// Writes what the progress stream still holds (at a normal exit).
void flush_progress();

/// Writes to standard error, unbuffered. A failed write ends the process with
/// "failed printing to stderr: ...".
void print_err(std::string_view text);

}  // namespace console
