#include "core/guard/MailHostSetting.h"

#include "core/guard/SmtpClient.h"
#include "platform/Error.h"

#include <algorithm>
#include <cctype>

namespace vyn {

namespace {

[[noreturn]] void refuse(const std::string& setting)
{
    throw vyn::Error(vyn::format("The mail host \"%s\" is not a host with an optional port", setting.c_str()));
}

quint16 portNumber(const std::string& setting, const std::string& text)
{
    const bool digits = !text.empty() && text.size() <= 5 &&
                        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
    const int port = digits ? std::stoi(text) : 0;
    if (port < 1 || port > 65535)
        refuse(setting);
    return static_cast<quint16>(port);
}

}  // namespace

MailServerAddress parseMailHost(const std::string& setting)
{
    if (setting.starts_with('[')) {
        const size_t close = setting.find(']');
        if (close != std::string::npos && close + 1 < setting.size() && setting[close + 1] == ':')
            return {setting.substr(1, close - 1), portNumber(setting, setting.substr(close + 2))};
        if (close == setting.size() - 1)
            return {setting.substr(1, close - 1), SmtpClient::DefaultPort};
        refuse(setting);
    }
    const size_t colon = setting.find(':');
    if (colon == std::string::npos || setting.find(':', colon + 1) != std::string::npos)
        return {setting, SmtpClient::DefaultPort};  // a name, or an IPv6 address without a port
    return {setting.substr(0, colon), portNumber(setting, setting.substr(colon + 1))};
}

}  // namespace vyn
