#pragma once
#include <string>

// Full path of the settings file: the directory of the running executable followed by
// "Vyn.ini". Set by the creation handlers of both service modules.
extern std::string IniFile;
