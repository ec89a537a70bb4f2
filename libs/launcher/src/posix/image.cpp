// Platform seam for Linux and other POSIX systems: the launcher's own payload.
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "launcher_image.hpp"
#include "platform/image.hpp"

namespace platform {

namespace {

// The launcher's own file, read-only: the running file itself through /proc,
// whatever name started it or has replaced it since; with no /proc (a bare chroot
// or container), the path the kernel was given to start it (AT_EXECFN). A
// relative one is opened against the current directory, the one it started in:
// nothing has changed it yet. The reason for both when neither opens.
int open_own_file(std::string& why) {
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) return fd;
  const std::string proc_error = std::strerror(errno);
  const auto* started_as = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (started_as == nullptr || *started_as == '\0') {
    why = "cannot open the launcher's own file: /proc/self/exe: " + proc_error +
          " (is /proc mounted?), and the system gave no path the launcher was started by";
    return -1;
  }
  const int by_path = ::open(started_as, O_RDONLY | O_CLOEXEC);
  if (by_path >= 0) return by_path;
  why = "cannot open the launcher's own file: /proc/self/exe: " + proc_error + " (is /proc mounted?), and " +
        started_as + ": " + std::strerror(errno);
  return -1;
}

}  // namespace

std::optional<std::string> own_payload_section(std::span<const std::uint8_t>& out) {
  std::string why;
  const int fd = open_own_file(why);
  if (fd < 0) return why;
  struct stat status {};
  void* mapped = MAP_FAILED;
  if (::fstat(fd, &status) == 0 && status.st_size > 0) {
    mapped = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  const int error = errno;
  ::close(fd);
  if (mapped == MAP_FAILED) return std::string("cannot map the launcher's own file: ") + std::strerror(error);
  // Scattered reads first (the section headers at the end, the record at the
  // section's head): from a cold cache the read-ahead around each would read
  // megabytes of the payload. The index walk sets the payload's own advice.
  (void)::madvise(mapped, static_cast<std::size_t>(status.st_size), MADV_RANDOM);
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
