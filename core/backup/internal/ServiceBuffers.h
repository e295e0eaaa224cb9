#pragma once
// Coding of the services requests (backup, restore, validation) and decoding of their output replies.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::servicebuffers {

// Size of the buffer that receives one output reply.
inline constexpr std::size_t ReplyBufferSize = 32000;

// The service manager of a server reached over TCP: "<server>:service_mgr".
std::string serviceManagerName(const std::string& serverName);

// Parameter buffer of the attachment: version, user name and password, each value with a
// one-byte length. Nothing when a value does not fit its length.
std::optional<std::string> attachParameters(const std::string& user, const std::string& password);

// Request of a verbose backup without options: database path and backup file path, each with
// a two-byte little-endian length. Nothing when a path, or the whole request, does not fit.
std::optional<std::string> backupRequest(const std::string& databasePath, const std::string& backupFilePath);

// Request of a verbose restore of the backup file into a new database (never over an existing
// one). Nothing when a path, or the whole request, does not fit.
std::optional<std::string> restoreRequest(const std::string& backupFilePath, const std::string& databasePath);

// Request of an online validation of the database. Nothing when the path does not fit.
std::optional<std::string> validationRequest(const std::string& databasePath);

// The request item asking for the next output line.
std::string_view lineQuery();

// The line text of a reply to lineQuery(): the line item, a two-byte little-endian length, that
// many bytes and the end item. An empty text is the end of the output. Nothing when the reply
// has any other shape.
std::optional<std::string_view> parseLineReply(std::string_view reply);

}  // namespace vyn::servicebuffers
