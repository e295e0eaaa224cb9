#include "scm/ServiceDatabase.h"

#include "platform/FileIo.h"
#include "platform/ReplacementFile.h"
#include "scm/client/ServiceManagerProtocol.h"

#include <cerrno>
#include <filesystem>
#include <sstream>

namespace vyn {

std::optional<std::vector<vyn::ServiceConfig>> loadServiceDatabase(const std::string& path)
{
    std::vector<vyn::ServiceConfig> services;
    const std::optional<std::string> content = readFile(path);
    if (!content) {
        if (errno == ENOENT)
            return services;
        return std::nullopt;
    }
    std::istringstream lines(*content);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> fields = vyn::decodeLine(line);
        vyn::ServiceConfig config;
        if (fields.size() < 7 || fields[0].empty() || !vyn::parseNumber(fields[2], config.serviceType) ||
            !vyn::parseNumber(fields[3], config.startType) || !vyn::parseNumber(fields[4], config.errorControl))
            continue;
        config.name = fields[0];
        config.displayName = fields[1];
        config.binaryPathName = fields[5];
        config.serviceStartName = fields[6];
        services.push_back(config);
    }
    return services;
}

bool saveServiceDatabase(const std::string& path, const std::vector<vyn::ServiceConfig>& services)
{
    // A directory that cannot be made shows in the failure to create the file below.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::absolute(path, ignored).parent_path(), ignored);
    std::string content;
    for (const vyn::ServiceConfig& config : services)
        content += vyn::encodeLine({config.name, config.displayName, std::to_string(config.serviceType),
                                    std::to_string(config.startType), std::to_string(config.errorControl),
                                    config.binaryPathName, config.serviceStartName});
    std::optional<ReplacementFile> file = ReplacementFile::create(path, 0644);
    return file && writeAll(file->fd(), content) && file->commit();
}

}  // namespace vyn
