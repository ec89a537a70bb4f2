// The environment a POSIX child gets: apart from the Windows forms, so each
// launcher carries only its own platform's.
#include "child_start.hpp"

namespace child_start {

std::vector<std::string> environment_list(std::vector<std::string> inherited, std::string_view name,
                                          std::string_view value) {
  std::erase_if(inherited, [&](const std::string& entry) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  });
  inherited.push_back(std::string(name) + '=' + std::string(value));
  return inherited;
}

}  // namespace child_start
