#pragma once
// The fuzz build's failure end: fail() throws instead of ending the process, so
// the fuzz target can tell a reported failure from a crash.

#include <string>

struct FuzzFailure {
  std::string message;
};
