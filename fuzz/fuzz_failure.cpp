// Linked into the fuzz target in place of the launcher's failure.cpp.
#include "fuzz_failure.hpp"

#include "failure.hpp"

namespace failure {

[[noreturn]] void fail(std::string_view message, std::source_location) { throw FuzzFailure{std::string(message)}; }

[[noreturn]] void allocation_failed(std::size_t size) {
  throw FuzzFailure{"memory allocation of " + std::to_string(size) + " bytes failed"};
}

}  // namespace failure
