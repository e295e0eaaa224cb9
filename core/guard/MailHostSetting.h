#pragma once
#include <QtGlobal>

#include <string>

namespace vyn {

// Where the alert mail goes: the mail host setting is a host name or address, optionally
// followed by ":" and a port for a server that does not listen on the SMTP port 25.
// An IPv6 address takes a port only in brackets ("[::1]:2525").
struct MailServerAddress {
    std::string host;
    quint16 port;
};

// Raises vyn::Error when the text after the host's ":" is no port number 1 to 65535.
MailServerAddress parseMailHost(const std::string& setting);

}  // namespace vyn
