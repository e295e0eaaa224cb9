// The window while its manual backup waits: a backup module whose run waits as a real one does
// (for the run lock, then for the server) asks the window's hook, and records what the window
// showed at each ask.
#include "platform/Error.h"
#include "tests/settings/WindowTest.h"

#include <QApplication>
#include <QThread>

#include <gtest/gtest.h>

namespace {

class WaitingModule : public vyn::TVynServ {
public:
    struct Look {
        vyn::RunWait wait;
        bool waitShown, cancelShown, inputsEnabled, busyCursor;
        std::string log;
    };

    explicit WaitingModule(vyn::TForm1& form) : form_(form) {}

    // The store's preparation stands for the whole run: it logs, and waits in between.
    bool CheckDirs() override
    {
        for (const vyn::RunWait wait : script) {
            AddLog(wait == vyn::RunWait::RunLock ? "Waiting for another run" : "Start backup ONE.FDB");
            const bool goOn = WhileRunWaits(wait);
            looks.push_back({wait, form_.LabRunWait->isVisible(), form_.ButCancelWait->isVisible(),
                             form_.ButBackUp->isEnabled() || form_.EdSrvName->isEnabled(),
                             QApplication::overrideCursor() != nullptr, form_.MLog->toPlainText().toStdString()});
            if (!goOn)
                throw vyn::RunStopped("The run was stopped");
            QThread::msleep(10);
        }
        if (!failure.empty())
            throw vyn::Error(failure);
        return false;
    }

    std::vector<vyn::RunWait> script;
    // An error that ends the run after the script, when not empty.
    std::string failure;
    std::vector<Look> looks;

private:
    vyn::TForm1& form_;
};

class RunWaitTest : public testing::Test, public WindowFiles {
protected:
    void SetUp() override
    {
        create();
        backup = std::make_unique<WaitingModule>(*form);
        handModules();
        writeAll(ini, "[Sets]\r\nDestDir=" + dir + "/store\r\n[SourceFiles]\r\n");
        show();
    }
    WaitingModule& module() { return static_cast<WaitingModule&>(*backup); }
};

TEST_F(RunWaitTest, TheWaitForAnotherRunIsShownWithTheInputsDisabledAndTheLogFollowed)
{
    module().script = {vyn::RunWait::RunLock, vyn::RunWait::RunLock, vyn::RunWait::Server, vyn::RunWait::Packer};
    const std::type_info& hookBefore = module().WhileRunWaits.target_type();
    form->ButBackUp->click();

    const auto& looks = module().looks;
    ASSERT_EQ(looks.size(), 4u);
    for (size_t i = 0; i < looks.size(); ++i) {
        SCOPED_TRACE(i);
        const bool forTheLock = looks[i].wait == vyn::RunWait::RunLock;
        EXPECT_EQ(looks[i].waitShown, forTheLock);
        EXPECT_EQ(looks[i].cancelShown, forTheLock);
        EXPECT_FALSE(looks[i].inputsEnabled);
        EXPECT_TRUE(looks[i].busyCursor);
    }
    // Each ask shows what the run logged before it.
    EXPECT_NE(looks[0].log.find("Waiting for another run"), std::string::npos);
    EXPECT_NE(looks[2].log.find("Start backup ONE.FDB"), std::string::npos);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Wrong!"});
    EXPECT_FALSE(form->LabRunWait->isVisible());
    EXPECT_TRUE(form->ButBackUp->isEnabled());
    EXPECT_FALSE(form->MLog->isReadOnly());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The module's own hook is back.
    EXPECT_EQ(module().WhileRunWaits.target_type(), hookBefore);
}

TEST_F(RunWaitTest, CancellingTheWaitEndsTheRunQuietlyAndReloads)
{
    module().script = std::vector<vyn::RunWait>(50, vyn::RunWait::RunLock);
    bool clicked = false;
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (form->ButCancelWait->isVisible() && !clicked) {
            form->ButCancelWait->click();
            clicked = true;
        }
    });
    cancel.start(5);
    form->ButBackUp->click();

    EXPECT_TRUE(clicked);
    EXPECT_LT(module().looks.size(), 50u);
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_NE(text(form->MLog->toPlainText()).find("Waiting for another run"), std::string::npos);
    EXPECT_TRUE(form->ButBackUp->isEnabled());
    EXPECT_FALSE(form->ButCancelWait->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(RunWaitTest, TheWindowDoesNotCloseWhileTheBackupRuns)
{
    module().script = {vyn::RunWait::Server, vyn::RunWait::Server};
    bool closedDuringRun = true;
    QTimer tryClose;
    QObject::connect(&tryClose, &QTimer::timeout, [&] {
        if (!form->ButBackUp->isEnabled())
            closedDuringRun = form->close();
    });
    tryClose.start(1);
    form->ButBackUp->click();
    tryClose.stop();
    EXPECT_FALSE(closedDuringRun);
    EXPECT_TRUE(form->isVisible());
}

// The busy cursor comes back once the result box is answered; an error that ends the run takes
// it away before its box.
TEST_F(RunWaitTest, TheBusyCursorLastsUntilTheResultBoxIsAnsweredButNotIntoAnErrorBox)
{
    form->ButBackUp->click();
    ASSERT_EQ(boxes.texts(), std::vector<std::string>{"Wrong!"});
    EXPECT_TRUE(boxes.seen()[0].busyCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    boxes.clear();
    module().failure = "Range check error";
    form->ButBackUp->click();
    ASSERT_EQ(boxes.texts(), std::vector<std::string>{"Range check error"});
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(boxes.seen()[0].busyCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
