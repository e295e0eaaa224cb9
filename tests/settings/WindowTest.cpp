#include "tests/settings/WindowTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QProcess>
#include <QPushButton>

#include <iostream>

MessageBoxes::MessageBoxes()
{
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen_.push_back({box->icon(), box->windowTitle().toStdString(), box->text().toStdString(),
                         QApplication::overrideCursor() != nullptr});
        QAbstractButton* button = box->defaultButton();
        if (!answers_.empty()) {
            button = box->button(answers_.front());
            answers_.erase(answers_.begin());
        }
        if (!button)
            button = box->buttons().front();
        button->click();
    });
    timer_.start();
}

std::vector<std::string> MessageBoxes::texts() const
{
    std::vector<std::string> texts;
    for (const Seen& box : seen_)
        texts.push_back(box.text);
    return texts;
}

WindowFiles::WindowFiles(const std::string& directory) : dir(directory.empty() ? scratch.path() : directory)
{
    ::setenv("VYN_MACHINE_KEY_FILE", (dir + "/machine.key").c_str(), 1);
    // No service manager answers here: the services show as not installed. Another test's
    // files come with that test's service manager.
    if (directory.empty())
        ::setenv("VYNSCM_SOCKET", (dir + "/no-manager.sock").c_str(), 1);
}

void WindowFiles::create(const std::string& programDirectory)
{
    form = std::make_unique<vyn::TForm1>(programDirectory);
    backup = std::make_unique<vyn::TVynServ>();
    guard = std::make_unique<vyn::TVynGuard>();
    handModules();
}

void WindowFiles::handModules()
{
    // The run reads the files where the modules' creation points.
    vyn::IniFile = ini;
    vyn::LogFile = log;
    form->useModules({ini, log, *backup, *guard});
}

void WindowFiles::show()
{
    form->show();
    QApplication::processEvents();
}

bool WindowFiles::close()
{
    const bool closed = form->close();
    QApplication::processEvents();
    return closed;
}

namespace {
constexpr const char* OuterDirectoryVariable = "VYN_WINDOW_TEST_OUTER_DIRECTORY";
}  // namespace

bool passesAs(const TestAccount& account, const std::string& innerTest, const std::string& directory,
              const std::vector<std::pair<std::string, std::string>>& environment)
{
    QStringList groups;
    for (const gid_t group : account.groups)
        groups << QString::number(group);
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(OuterDirectoryVariable, QString::fromStdString(directory));
    for (const auto& [name, value] : environment)
        variables.insert(QString::fromStdString(name), QString::fromStdString(value));
    QProcess inner;
    inner.setProcessEnvironment(variables);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start("setpriv",
                {"--reuid=" + QString::number(account.uid), "--regid=" + QString::number(account.gid),
                 groups.isEmpty() ? "--clear-groups" : "--groups=" + groups.join(u','),
                 QCoreApplication::applicationFilePath(), QString::fromStdString("--gtest_filter=" + innerTest)});
    if (!inner.waitForFinished(60000)) {
        inner.kill();
        inner.waitForFinished();
        return false;
    }
    const std::string output = inner.readAll().toStdString();
    const bool passed = inner.exitCode() == 0 && output.find("[  PASSED  ] 1 test.") != std::string::npos &&
                        output.find("[  SKIPPED ]") == std::string::npos;
    if (!passed)
        std::cerr << output;
    return passed;
}

std::string outerDirectory()
{
    const char* directory = std::getenv(OuterDirectoryVariable);
    return directory ? directory : "";
}
