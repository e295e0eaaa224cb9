#pragma once
#include <string>
#include <string_view>

namespace vyn {

// Service names as every party takes them: the daemon's registry and database, the dispatcher
// and the application of a service process, and the client calls. A name is one or more ASCII
// letters, digits, "_" and "-"; two names that differ only in the case of their letters are
// the same name. Anything else is no service's name, so no two parties can take one name for
// two services, whatever their locale or Unicode tables make of other characters.

bool isValidServiceName(std::string_view name);
// Whether both are valid names and the same name.
bool sameServiceName(std::string_view a, std::string_view b);
// The key that a valid name and all its spellings share: the name with its letters in lower
// case.
std::string serviceNameKey(std::string_view name);

}  // namespace vyn
