#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace piar {

// Runs one piar command line (without the program name) and returns the process exit code.
// Messages go to `out`; a failure is reported as one line on `err`.
int runPiar(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace piar
