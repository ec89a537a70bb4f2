#pragma once
// What the packer's steps that can fail give back.

#include <optional>
#include <string>

/// Why a step failed, as a line for a person ("data/x.bin: cannot open: ..."); no
/// value when the step succeeded.
using Failure = std::optional<std::string>;
