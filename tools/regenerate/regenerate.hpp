// A run of the tool: the file read and split, the bootstrap built and run,
// the result checked as a fixed point, warnings as errors, in every
// standard of every compiler, all that does not wait on another at once;
// then the file replaced, or, with --check, only compared.
#pragma once

#include "command_line.hpp"

#include <ostream>

namespace regenerate {

// Returns the exit status (0, or 1 for --check on a file that needs
// regenerating) and writes what it did to Out and notes to Err. Throws
// Refusal, Interrupted or std::runtime_error with the file as it was.
int Regenerate(const Options& Given, std::ostream& Out, std::ostream& Err);

} // namespace regenerate
