#include "settings/WindowFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace vyn {

namespace {
constexpr const char* WineSansSerif = "/usr/share/wine/fonts/ms_sans_serif.ttf";
const QStringList FallbackFamilies{"Liberation Sans", "DejaVu Sans"};
}  // namespace

void installWindowFonts()
{
    // Debian's font configuration leaves bitmap fonts out, so the bitmap face is added here.
    if (!QFontDatabase::hasFamily("MS Sans Serif"))
        QFontDatabase::addApplicationFont(WineSansSerif);
    QFont::insertSubstitutions("MS Sans Serif", FallbackFamilies);
    QFont::insertSubstitutions("Arial", FallbackFamilies);
}

}  // namespace vyn
