// Platform seam for Linux and other POSIX systems: the launcher's own payload.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "launcher_image.hpp"
#include "platform.hpp"

namespace platform {

std::optional<std::string> own_payload_section(std::span<const std::uint8_t>& out) {
  // The running file itself, whatever name started it or has replaced it since.
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot open the launcher's own file: ") + std::strerror(errno);
  struct stat status {};
  void* mapped = MAP_FAILED;
  if (::fstat(fd, &status) == 0 && status.st_size > 0) {
    mapped = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  const int error = errno;
  ::close(fd);
  if (mapped == MAP_FAILED) return std::string("cannot map the launcher's own file: ") + std::strerror(error);
  // The mapping stays for the life of the process: the payload is read from it
  // until the application has started.
  const std::span<const std::uint8_t> file(static_cast<const std::uint8_t*>(mapped),
                                           static_cast<std::size_t>(status.st_size));
  const std::optional<SectionPlace> place = find_elf_section(file, PAYLOAD_SECTION);
  if (!place) {
    ::munmap(mapped, file.size());
    return "the launcher's file has no " + std::string(PAYLOAD_SECTION) + " section";
  }
  out = file.subspan(place->offset, place->size);
  return std::nullopt;
}

}  // namespace platform
