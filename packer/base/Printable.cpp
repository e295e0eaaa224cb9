#include "packer/base/Printable.h"

#include <cstdint>
#include <cstdio>

namespace piar {

namespace {

// Length of the valid UTF-8 sequence at s[i] that is not a control character, or 0.
std::size_t printableSequence(const std::string& s, std::size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F)
        return 1;
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF)
        n = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF)
        n = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4)
        n = 4, cp = b & 0x07;
    else
        return 0;
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    const bool invalid = overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF);
    const bool control = cp >= 0x80 && cp <= 0x9F;
    return invalid || control ? 0 : n;
}

}  // namespace

std::string printable(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        const std::size_t n = printableSequence(text, i);
        if (n > 0) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[i]));
        out += hex;
        ++i;
    }
    return out;
}

}  // namespace piar
