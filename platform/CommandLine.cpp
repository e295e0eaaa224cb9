#include "platform/CommandLine.h"

#include <QString>

namespace vyn {

bool isCmdLineSwitch(const char* argument, const std::string& name)
{
    const QString text = QString::fromLocal8Bit(argument);
    return text.size() > 1 && (text[0] == '-' || text[0] == '/') &&
           text.mid(1).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0;
}

bool findCmdLineSwitch(int argc, char** argv, const std::string& name)
{
    for (int i = 1; i < argc; ++i)
        if (isCmdLineSwitch(argv[i], name))
            return true;
    return false;
}

}  // namespace vyn
