#pragma once
#include <string>

namespace vyn {

// Whether the argument is the switch: "-" or "/" followed by the name in any letter case.
bool isCmdLineSwitch(const char* argument, const std::string& name);
// Whether one of the arguments is the switch.
bool findCmdLineSwitch(int argc, char** argv, const std::string& name);

}  // namespace vyn
