#pragma once
// Bringing the packed files up to date in the installation directory.

#include "bytes.hpp"
#include "payload_index.hpp"
#include "platform.hpp"

/// Brings one file up to date under `install_dir`: "skip " when its digest
/// matches, else written afresh (after the two "writing " lines when it existed
/// and differed). A file that cannot be written is passed over silently; an
/// existing file that cannot be read, or a stream that does not decode, ends the
/// process. The contents are decoded into `scratch`, whose memory the caller
/// keeps from entry to entry: its pages are then mapped in once, for the largest
/// file, and freed when the run is done.
void extract_into(const FileEntry& entry, const platform::NativePath& install_dir, Bytes& scratch);
