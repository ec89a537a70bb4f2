#pragma once
// The platform seam's wipe of a folder tree (platform/system.hpp describes the seam).

#include "platform/system.hpp"

namespace platform {

/// Deletes `path` and everything below it; a link met on the way is removed as a
/// link and never followed. Every failure is ignored.
void remove_tree(const NativePath& path);

}  // namespace platform
