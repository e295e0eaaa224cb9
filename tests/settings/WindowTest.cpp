#include "tests/settings/WindowTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

MessageBoxes::MessageBoxes()
{
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen_.push_back({box->icon(), box->windowTitle().toStdString(), box->text().toStdString()});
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

WindowFiles::WindowFiles()
{
    ::setenv("VYN_MACHINE_KEY_FILE", dir.file("machine.key").c_str(), 1);
    // No service manager answers here: the services show as not installed.
    ::setenv("VYNSCM_SOCKET", dir.file("no-manager.sock").c_str(), 1);
}

void WindowFiles::create(const std::string& programDirectory)
{
    form = std::make_unique<vyn::TForm1>(programDirectory);
    backup = std::make_unique<vyn::TVynServ>();
    guard = std::make_unique<vyn::TVynGuard>();
    vyn::IniFile = ini;
    vyn::LogFile = log;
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
