#pragma once
#include <string>

namespace vyn {

// Whether an argument is the switch: "-" or "/" followed by the name in any letter case.
bool findCmdLineSwitch(int argc, char** argv, const std::string& name);

}  // namespace vyn
