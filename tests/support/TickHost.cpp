// A service host for the framework's tests: the services "TickA" and "TickB", each with a
// timer that appends "<name> begin" and "<name> end" lines to a log around an optional wait.
//   TickHost --log FILE [--interval-ms N] [--tick-ms N] [--fail-start] [--fail-custom]
#include "platform/Error.h"
#include "platform/Timer.h"
#include "platform/service/Service.h"
#include "platform/service/ServiceApplication.h"

#include <QCoreApplication>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

struct Options {
    std::string log;
    int intervalMs = 200;
    int tickMs = 0;
    bool failStart = false;
    bool failCustom = false;
};

void appendLine(const std::string& path, const std::string& line)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

class TickService;
TickService* instances[2] = {nullptr, nullptr};

class TickService : public vyn::TService {
public:
    TickService(const std::string& name, int index, const Options& options)
        : TService(name, name), index_(index), options_(options), timer_(options.intervalMs, [this] { tick(); })
    {
        instances[index] = this;
    }

    void ServiceStart(bool& started) override
    {
        if (options_.failStart)
            throw vyn::Error("refused to start");
        timer_.setEnabled(true);
        started = true;
    }
    void ServiceStop(bool& stopped) override
    {
        timer_.setEnabled(false);
        stopped = true;
    }
    void ServiceShutdown() override { timer_.setEnabled(false); }
    void ServiceExecute() override
    {
        while (!terminated())
            processRequests(true);
    }
    bool DoCustomControl(std::uint32_t) override
    {
        if (options_.failCustom)
            throw vyn::Error("custom refused");
        return true;
    }
    vyn::ControlProc GetControlProc() override
    {
        return index_ == 0 ? +[](std::uint32_t control) { instances[0]->controller(control); }
                           : +[](std::uint32_t control) { instances[1]->controller(control); };
    }

private:
    void tick()
    {
        appendLine(options_.log, name() + " begin");
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.tickMs));
        appendLine(options_.log, name() + " end");
    }

    int index_;
    Options options_;
    vyn::Timer timer_;
};

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--log") && hasValue)
            options.log = argv[++i];
        else if (!std::strcmp(argv[i], "--interval-ms") && hasValue)
            options.intervalMs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--tick-ms") && hasValue)
            options.tickMs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--fail-start"))
            options.failStart = true;
        else if (!std::strcmp(argv[i], "--fail-custom"))
            options.failCustom = true;
    }
    QCoreApplication application(argc, argv);
    vyn::ServiceApplication services(argc, argv);
    TickService first("TickA", 0, options);
    TickService second("TickB", 1, options);
    services.add(first);
    services.add(second);
    return services.run();
}
