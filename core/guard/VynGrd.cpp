#include "VynGrd.h"

std::string IniFile;
