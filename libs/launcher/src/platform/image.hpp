#pragma once
// The platform seam's view of the running launcher's own image: its payload
// (platform/system.hpp describes the seam).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

/// The bytes of the running launcher's payload section, mapped read-only for the
/// rest of the process (Windows: the image's own section; POSIX: the executable
/// file mapped, advised as read here and there, MADV_RANDOM); the reason when
/// there is none.
std::optional<std::string> own_payload_section(std::span<const std::uint8_t>& out);

}  // namespace platform
