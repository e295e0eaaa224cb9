#include "core/backup/RestoreTest.h"

#include "core/backup/internal/ServiceBuffers.h"
#include "platform/Error.h"
#include "platform/StopSignals.h"

#include <QString>

#include <algorithm>

namespace vyn {

namespace {

bool says(std::string_view line, const char* words)
{
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).contains(words, Qt::CaseInsensitive);
}

// A restore's output line that tells of trouble the call itself may not report.
bool isRestoreTrouble(std::string_view line) { return says(line, "ERROR") || says(line, "not online"); }

// A validation's lines worth keeping: trouble, and the line that says it finished.
bool isValidationSummary(std::string_view line)
{
    return says(line, "error") || says(line, "shutdown") || says(line, "Validation finished");
}

std::string trimmed(const std::string& line)
{
    const size_t first = line.find_first_not_of(" \t");
    const size_t last = line.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

// Why the request did not end well; empty when it did.
std::string unfinished(const ServiceOutcome& outcome, const char* what, std::chrono::milliseconds bound)
{
    switch (outcome.result) {
    case ServiceResult::Done:
        return {};
    case ServiceResult::Failed:
        return std::string("The server could not ") + what + ": " + outcome.reason;
    case ServiceResult::TimedOut:
        return format("The server did not %s within %lld s", what,
                      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
    case ServiceResult::Stopped:
        break;
    }
    return "stopped";
}

}  // namespace

RestoreTest::RestoreTest(const ServiceLogin& login, const std::string& backupFile, const std::string& scratchDatabase,
                         std::chrono::milliseconds bound)
{
    worker_ = std::thread([this, login, backupFile, scratchDatabase, bound] {
        blockStopSignalsInThisThread();
        const auto started = std::chrono::steady_clock::now();
        const KeepWaiting going = [this] { return !abandoned_; };
        try {
            const ServiceOutcome restored =
                ServiceTask(login, servicebuffers::restoreRequest(backupFile, scratchDatabase), isRestoreTrouble)
                    .wait(bound, going);
            outcome_.reason = unfinished(restored, "restore the backup file", bound);
            if (outcome_.reason.empty() && !restored.lines.empty())
                outcome_.reason =
                    "The server restored the backup file with errors: " + trimmed(restored.lines.front()) +
                    (restored.lines.size() > 1 ? " ... " + trimmed(restored.lines.back()) : "");
            if (outcome_.reason.empty()) {
                const ServiceOutcome validated =
                    ServiceTask(login, servicebuffers::validationRequest(scratchDatabase), isValidationSummary)
                        .wait(bound, going);
                outcome_.reason = unfinished(validated, "validate the restored database", bound);
                const auto trouble = std::find_if(validated.lines.begin(), validated.lines.end(),
                                                  [](const auto& line) { return !says(line, "Validation finished"); });
                if (outcome_.reason.empty() && trouble != validated.lines.end())
                    outcome_.reason = "The validation of the restored database found: " + trimmed(*trouble);
                else if (outcome_.reason.empty() && validated.lines.empty())
                    outcome_.reason = "The validation of the restored database did not say that it finished";
            }
        } catch (const std::exception& error) {
            outcome_.reason = error.what();
        }
        outcome_.stopped = abandoned_;
        outcome_.passed = outcome_.reason.empty() && !outcome_.stopped;
        outcome_.took = std::chrono::steady_clock::now() - started;
        done_ = true;
    });
}

RestoreTest::~RestoreTest()
{
    abandoned_ = true;
    if (worker_.joinable())
        worker_.join();
}

RestoreTestOutcome RestoreTest::finish(const KeepWaiting& keepWaiting)
{
    while (!done_) {
        if (!abandoned_ && !keepWaiting())
            abandoned_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    worker_.join();
    return outcome_;
}

}  // namespace vyn
