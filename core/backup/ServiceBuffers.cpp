#include "core/backup/internal/ServiceBuffers.h"

#include "core/backup/internal/FirebirdApi.h"

#include <cstdint>
#include <limits>

namespace vyn::servicebuffers {

namespace {

constexpr std::size_t MaxShortLength = std::numeric_limits<std::uint8_t>::max();
constexpr std::size_t MaxLongLength = std::numeric_limits<std::uint16_t>::max();

// A value cut to its length would log in as someone else or write somewhere else: refuse it.
bool addShortItem(std::string& buffer, char item, const std::string& value)
{
    if (value.size() > MaxShortLength)
        return false;
    buffer += item;
    buffer += static_cast<char>(value.size());
    buffer += value;
    return true;
}

bool addLongItem(std::string& buffer, char item, const std::string& value)
{
    if (value.size() > MaxLongLength)
        return false;
    buffer += item;
    buffer += static_cast<char>(value.size() & 0xFF);
    buffer += static_cast<char>(value.size() >> 8);
    buffer += value;
    return true;
}

void addNumberItem(std::string& buffer, char item, std::uint32_t value)
{
    buffer += item;
    for (int shift = 0; shift < 32; shift += 8)
        buffer += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

std::string serviceManagerName(const std::string& serverName) { return serverName + ":service_mgr"; }

std::optional<std::string> attachParameters(const std::string& user, const std::string& password)
{
    std::string buffer{fbapi::SpbCurrentVersion, fbapi::SpbCurrentVersion};
    if (!addShortItem(buffer, fbapi::SpbUserName, user) || !addShortItem(buffer, fbapi::SpbPassword, password))
        return std::nullopt;
    return buffer;
}

std::optional<std::string> backupRequest(const std::string& databasePath, const std::string& backupFilePath)
{
    std::string buffer{fbapi::ActionBackup};
    if (!addLongItem(buffer, fbapi::SpbDatabaseName, databasePath))
        return std::nullopt;
    addNumberItem(buffer, fbapi::SpbOptions, 0);
    buffer += fbapi::SpbVerbose;
    if (!addLongItem(buffer, fbapi::SpbBackupFile, backupFilePath))
        return std::nullopt;
    // The whole request travels with a two-byte length too.
    if (buffer.size() > MaxLongLength)
        return std::nullopt;
    return buffer;
}

std::optional<std::string> restoreRequest(const std::string& backupFilePath, const std::string& databasePath)
{
    std::string buffer{fbapi::ActionRestore};
    if (!addLongItem(buffer, fbapi::SpbBackupFile, backupFilePath) ||
        !addLongItem(buffer, fbapi::SpbDatabaseName, databasePath))
        return std::nullopt;
    addNumberItem(buffer, fbapi::SpbOptions, fbapi::RestoreCreate);
    buffer += fbapi::SpbVerbose;
    if (buffer.size() > MaxLongLength)
        return std::nullopt;
    return buffer;
}

std::optional<std::string> validationRequest(const std::string& databasePath)
{
    std::string buffer{fbapi::ActionValidate};
    if (!addLongItem(buffer, fbapi::SpbDatabaseName, databasePath) || buffer.size() > MaxLongLength)
        return std::nullopt;
    return buffer;
}

std::string_view lineQuery()
{
    static constexpr char item = fbapi::InfoServiceLine;
    return {&item, 1};
}

std::optional<std::string_view> parseLineReply(std::string_view reply)
{
    constexpr std::size_t HeaderSize = 3;
    if (reply.size() < HeaderSize + 1 || reply[0] != fbapi::InfoServiceLine)
        return std::nullopt;
    const std::size_t length =
        std::size_t{static_cast<std::uint8_t>(reply[1])} | std::size_t{static_cast<std::uint8_t>(reply[2])} << 8;
    if (reply.size() < HeaderSize + length + 1 || reply[HeaderSize + length] != fbapi::InfoEnd)
        return std::nullopt;
    return reply.substr(HeaderSize, length);
}

}  // namespace vyn::servicebuffers
