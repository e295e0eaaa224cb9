#include "platform/CommandLine.h"

#include <QString>

namespace vyn {

bool findCmdLineSwitch(int argc, char** argv, const std::string& name)
{
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument.size() > 1 && (argument[0] == '-' || argument[0] == '/') &&
            argument.mid(1).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

}  // namespace vyn
