#pragma once
// Looking at the machine's processes from a test, and waiting for a condition.
#include "tests/support/ScratchDir.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Polls the condition every 50 ms; true as soon as it holds, false when the time is up.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Process ids of the living (not zombie) processes whose executable's path passes the test.
inline std::vector<int> processesWhoseExecutable(const std::function<bool(const std::string&)>& matches)
{
    std::vector<int> found;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        const int pid = entry.toInt(&isNumber);
        if (!isNumber)
            continue;
        const std::string status = readAll("/proc/" + entry.toStdString() + "/stat");
        const auto close = status.rfind(')');
        if (close != std::string::npos && status.size() > close + 2 && status[close + 2] == 'Z')
            continue;
        if (matches(QFile::symLinkTarget("/proc/" + entry + "/exe").toStdString()))
            found.push_back(pid);
    }
    return found;
}

// Process ids of the processes running the executable at this path.
inline std::vector<int> processesOf(const std::string& executable)
{
    return processesWhoseExecutable([&](const std::string& path) { return path == executable; });
}
