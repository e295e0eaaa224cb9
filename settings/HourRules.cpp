#include "settings/HourRules.h"

#include <charconv>
#include <cmath>

namespace vyn {

bool hourKeyPasses(QChar key) { return key.unicode() < 32 || (key >= u'0' && key <= u'9'); }

bool hourTextPasses(const QString& text, QChar decimalPoint)
{
    // Rewritten into the C notation while its form is checked, then converted.
    std::string number;
    qsizetype at = 0;
    auto digits = [&] {
        const qsizetype start = at;
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9')
            number += static_cast<char>(text[at++].unicode());
        return at - start;
    };
    while (at < text.size() && text[at] == u' ')
        ++at;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        if (text[at] == u'-')
            number += '-';
        ++at;
    }
    qsizetype mantissa = digits();
    if (at < text.size() && text[at] == decimalPoint) {
        number += '.';
        ++at;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (at < text.size() && (text[at] == u'e' || text[at] == u'E')) {
        number += 'e';
        ++at;
        if (at < text.size() && (text[at] == u'+' || text[at] == u'-'))
            number += static_cast<char>(text[at++].unicode());
        if (digits() == 0)
            return false;
    }
    while (at < text.size() && text[at] == u' ')
        ++at;
    if (at != text.size())
        return false;

    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
        return false;
    const double integerPart = std::trunc(value);
    return integerPart >= 0 && integerPart <= 23;
}

}  // namespace vyn
