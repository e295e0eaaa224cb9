#include "settings/ArchivePasswordField.h"

#include "platform/DataProtection.h"
#include "platform/Error.h"

namespace vyn {

std::string protectedArchivePassword(const std::string& text)
{
    if (text.empty() || isProtected(text))
        return text;
    try {
        return protectSecret(text);
    } catch (const Error& error) {
        throw Error("The archive password cannot be protected", error.wholeText());
    }
}

}  // namespace vyn
