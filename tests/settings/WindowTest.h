#pragma once
// What the window's tests share: the window with its two modules on files of a scratch
// directory, and a hand that answers the window's message boxes.
#include "core/backup/VynSrv.h"
#include "core/guard/VynGrd.h"
#include "settings/UnSet.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/ScratchDir.h"

#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Answers every message box the window opens, in the order given (a box beyond them gets its
// default button), and remembers what each said.
class MessageBoxes {
public:
    struct Seen {
        QMessageBox::Icon icon;
        std::string title;
        std::string text;
        // Whether the busy cursor was set while the box was open.
        bool busyCursor;
    };

    MessageBoxes();
    void answer(std::vector<QMessageBox::StandardButton> buttons) { answers_ = std::move(buttons); }
    const std::vector<Seen>& seen() const { return seen_; }
    // The texts of the boxes seen so far.
    std::vector<std::string> texts() const;
    void clear() { seen_.clear(); }

private:
    QTimer timer_;
    std::vector<QMessageBox::StandardButton> answers_;
    std::vector<Seen> seen_;
};

// The window as the program makes it, its files (Vyn.ini, Log.txt, machine key) in a scratch
// directory or in the given one, no service manager reachable unless a test starts one or the
// files are another test's.
class WindowFiles {
public:
    explicit WindowFiles(const std::string& directory = {});
    // The window first, then the modules, as the program does; not shown yet.
    void create(const std::string& programDirectory);
    void create() { create(dir + "/"); }
    // Hands the window its modules and the files of this directory, as the program does; again
    // after a test has put a module of its own in place.
    void handModules();
    void show();
    // Closes the window as the user does; true when it went.
    bool close();

    ScratchDir scratch;
    std::string dir;  // where the files are, without trailing separator
    std::string ini = dir + "/Vyn.ini";
    std::string log = dir + "/Log.txt";
    MessageBoxes boxes;
    std::unique_ptr<vyn::TForm1> form;
    std::unique_ptr<vyn::TVynServ> backup;
    std::unique_ptr<vyn::TVynGuard> guard;
};

// Tests as another account run in a process of their own: this test program started again
// under that account (user, primary group and supplementary groups), running one inner test on
// the files of the outer test's directory. (A forked copy of a process that has painted widgets
// would wait for ever on the painter's worker threads, which do not come along.) True when the
// inner test ran and passed.
bool passesAs(const TestAccount& account, const std::string& innerTest, const std::string& directory,
              const std::vector<std::pair<std::string, std::string>>& environment = {});
// The same as the user "nobody", in the group nogroup and no other.
inline bool passesAsNobody(const std::string& innerTest, const std::string& directory,
                           const std::vector<std::pair<std::string, std::string>>& environment = {})
{
    return passesAs(nobodyAccount(), innerTest, directory, environment);
}
// In an inner test: the outer test's directory; empty when the test was not started as one,
// and then it skips itself.
std::string outerDirectory();

// Plain text of a QString for comparisons.
inline std::string text(const QString& value) { return value.toStdString(); }
