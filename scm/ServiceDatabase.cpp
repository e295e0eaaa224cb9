#include "scm/ServiceDatabase.h"

#include "platform/service/ServiceManagerProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vyn {

std::vector<vyn::ServiceConfig> loadServiceDatabase(const std::string& path)
{
    std::vector<vyn::ServiceConfig> services;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return services;
    while (!file.atEnd()) {
        const std::vector<std::string> fields = vyn::decodeLine(file.readLine().toStdString());
        vyn::ServiceConfig config;
        if (fields.size() < 7 || fields[0].empty() || !vyn::parseNumber(fields[2], config.serviceType) ||
            !vyn::parseNumber(fields[3], config.startType) || !vyn::parseNumber(fields[4], config.errorControl))
            continue;
        config.name = fields[0];
        config.displayName = fields[1];
        config.binaryPathName = fields[5];
        config.serviceStartName = fields[6];
        services.push_back(config);
    }
    return services;
}

bool saveServiceDatabase(const std::string& path, const std::vector<vyn::ServiceConfig>& services)
{
    const QString filePath = QString::fromStdString(path);
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const vyn::ServiceConfig& config : services) {
        const std::string line = vyn::encodeLine({config.name, config.displayName, std::to_string(config.serviceType),
                                                  std::to_string(config.startType), std::to_string(config.errorControl),
                                                  config.binaryPathName, config.serviceStartName});
        file.write(line.data(), static_cast<qint64>(line.size()));
    }
    return file.commit();
}

}  // namespace vyn
