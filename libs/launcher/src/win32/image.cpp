// Platform seam for Windows: the launcher's own payload.
#include <windows.h>

#include "launcher_image.hpp"
#include "platform/image.hpp"

namespace platform {

std::optional<std::string> own_payload_section(std::span<const std::uint8_t>& out) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(GetModuleHandleW(nullptr));
  if (base == nullptr) return "the launcher's image is not known";
  // The headers lie in the image's first page, which the loader always maps.
  const std::optional<SectionPlace> place = find_pe_section(std::span(base, 4096), PAYLOAD_SECTION, PeView::mapped);
  if (!place) return "the launcher's image has no " + std::string(PAYLOAD_SECTION) + " section";
  out = std::span(base + place->offset, place->size);
  return std::nullopt;
}

}  // namespace platform
