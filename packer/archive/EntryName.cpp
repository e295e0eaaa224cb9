#include "packer/archive/EntryName.h"

namespace piar {

bool splitEntryName(const std::string& name, std::vector<std::string>& components)
{
    components.clear();
    if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            components.push_back(part);
        start = end + 1;
    }
    return !components.empty();
}

}  // namespace piar
