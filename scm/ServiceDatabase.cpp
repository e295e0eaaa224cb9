#include "scm/ServiceDatabase.h"

#include "platform/FileDescriptor.h"
#include "platform/FileIo.h"
#include "platform/ReplacementFile.h"
#include "scm/client/ServiceManagerProtocol.h"
#include "scm/client/ServiceNames.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace vyn {

namespace {

constexpr const char* FormatMark = "VYNSCM_SERVICES";
constexpr const char* FormatVersion = "2";
constexpr const char* EndMark = "END";
constexpr size_t ServiceFields = 7;

// The file's whole content, or exists false when there is no file; false with the reason when
// it is not a regular file that can be read. Opened without following a link and without
// blocking on a pipe.
bool readDatabase(const std::string& path, bool& exists, std::string& content, std::string& error)
{
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    exists = fd || errno != ENOENT;
    if (!exists)
        return true;
    struct stat info {};
    if (!fd && errno == ELOOP)
        error = "is a symbolic link, which the service manager does not follow";
    else if (!fd || ::fstat(fd.get(), &info) != 0)
        error = std::strerror(errno);
    else if (S_ISDIR(info.st_mode))
        error = std::strerror(EISDIR);
    else if (!S_ISREG(info.st_mode))
        error = "is not a regular file";
    else if (!readAll(fd.get(), content))
        error = std::strerror(errno);
    return error.empty();
}

// The service of one line; the reason when the line is not a service's.
bool parseService(const std::vector<std::string>& fields, ServiceConfig& config, std::string& why)
{
    if (fields.size() != ServiceFields) {
        why = "a service's line has " + std::to_string(ServiceFields) + " fields, this one has " +
              std::to_string(fields.size());
        return false;
    }
    if (fields[0].empty()) {
        why = "a service without a name";
        return false;
    }
    if (!isValidServiceName(fields[0])) {
        // As the file holds it, percent-encoded: the name may hold a line break.
        const std::string shown = encodeLine({fields[0]});
        why = "the service's name is not ASCII letters, digits, \"_\" and \"-\" alone: " +
              shown.substr(0, shown.size() - 1);
        return false;
    }
    const struct {
        const char* name;
        const std::string& text;
        std::uint32_t& value;
    } numbers[] = {{"type", fields[2], config.serviceType},
                   {"start type", fields[3], config.startType},
                   {"error control", fields[4], config.errorControl}};
    for (const auto& number : numbers)
        if (!parseNumber(number.text, number.value)) {
            why = std::string("the service's ") + number.name + " is not a number: " + number.text;
            return false;
        }
    config.name = fields[0];
    config.displayName = fields[1];
    config.binaryPathName = fields[5];
    config.serviceStartName = fields[6];
    return true;
}

// The services of the content, or the number of the line that is wrong (counted from 1) and why.
bool parseDatabase(const std::string& content, std::vector<ServiceConfig>& services, size_t& lineNumber,
                   std::string& why)
{
    std::vector<std::string> lines;
    for (size_t begin = 0; begin < content.size();) {
        const size_t end = content.find('\n', begin);
        lines.push_back(content.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        begin = end == std::string::npos ? content.size() : end + 1;
    }
    lineNumber = lines.size();
    if (!content.empty() && content.back() != '\n') {
        why = "the last line has no line break: the file was cut off";
        return false;
    }
    std::map<std::string, size_t> lineOf;
    size_t first = 0;
    const std::vector<std::string> header = lines.empty() ? std::vector<std::string>() : decodeLine(lines.front());
    const bool marked = header.size() == 2 && header[0] == FormatMark;
    if (marked) {
        lineNumber = 1;
        if (header[1] != FormatVersion) {
            why = "format " + header[1] + " is not one this service manager reads";
            return false;
        }
        first = 1;
    }
    for (size_t index = first; index < lines.size(); ++index) {
        lineNumber = index + 1;
        const std::vector<std::string> fields = decodeLine(lines[index]);
        if (marked && !fields.empty() && fields[0] == EndMark) {
            std::uint32_t count = 0;
            if (index + 1 != lines.size()) {
                lineNumber = index + 2;
                why = "a line after the end line";
            } else if (fields.size() != 2 || !parseNumber(fields[1], count))
                why = "the end line does not count the services";
            else if (count != services.size())
                why = "the end line counts " + std::to_string(count) + " services, the file holds " +
                      std::to_string(services.size());
            return why.empty();
        }
        ServiceConfig config;
        if (!parseService(fields, config, why))
            return false;
        const auto [earlier, isNew] = lineOf.emplace(serviceNameKey(config.name), lineNumber);
        if (!isNew) {
            why =
                "the service " + config.name + " is registered on line " + std::to_string(earlier->second) + " already";
            return false;
        }
        services.push_back(config);
    }
    if (marked) {
        why = "no end line: the file was cut off";
        return false;
    }
    return true;
}

}  // namespace

bool loadServiceDatabase(const std::string& path, std::vector<ServiceConfig>& services, std::string& error)
{
    services.clear();
    bool exists = false;
    std::string content;
    std::string why;
    if (!readDatabase(path, exists, content, why)) {
        error = path + ": " + why;
        return false;
    }
    size_t lineNumber = 0;
    if (exists && !parseDatabase(content, services, lineNumber, why)) {
        services.clear();
        error = path + ":" + std::to_string(lineNumber) + ": " + why;
        return false;
    }
    return true;
}

bool saveServiceDatabase(const std::string& path, const std::vector<ServiceConfig>& services)
{
    // A directory that cannot be made shows in the failure to create the file below.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::absolute(path, ignored).parent_path(), ignored);
    std::string content = encodeLine({FormatMark, FormatVersion});
    for (const ServiceConfig& config : services)
        content += encodeLine({config.name, config.displayName, std::to_string(config.serviceType),
                               std::to_string(config.startType), std::to_string(config.errorControl),
                               config.binaryPathName, config.serviceStartName});
    content += encodeLine({EndMark, std::to_string(services.size())});
    // Readable by all, as before: it holds nothing that anybody may not ask the daemon (CONFIG).
    std::optional<ReplacementFile> file = ReplacementFile::create(path, 0644);
    return file && writeAll(file->fd(), content) && file->commit();
}

}  // namespace vyn
