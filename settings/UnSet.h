#pragma once
#include "core/backup/VynSrv.h"
#include "platform/ProgramPaths.h"
#include "settings/LineEdit.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QWidget>

#include <exception>
#include <string>

namespace vyn {

class Settings;
class TVynGuard;

// The caption of the program's message boxes.
inline constexpr const char* ApplicationTitle = "VynSet";

// The settings window "Backup Sets" of VynSet: edits the settings file, shows the activity log
// and lets the administrator clear it, shows the state of the backup service, installs,
// removes, starts and stops the services, and runs a backup at once.
//
// It works with what its owner hands it (Modules): the process's two modules, which the
// program creates right after the window, before it is shown, and the paths of the settings
// file and of the log that their creation sets. The window loads the settings when it is
// first shown and after a manual backup, and saves them when it closes (a close whose save
// fails says why and offers to close without saving) and before a manual backup.
class TForm1 : public QWidget {
public:
    // programDirectory: where VynServices lies, by default the running program's directory.
    explicit TForm1(const std::string& programDirectory = executableDirectory());

    // What the window works with but does not own. Handed over before the window is shown;
    // the modules outlive the window's use of them.
    struct Modules {
        std::string settingsFile;
        std::string logFile;
        TVynServ& backup;
        TVynGuard& guard;
        // Where the window runs as root: its manual backup is run by "VynServices /BACKUP" as
        // the services' account, never by root on the settings that members write.
        bool backupThroughHost = false;
    };
    void useModules(const Modules& modules);

    // The controls, each named as in the window's layout.
    QLabel* Label1;
    QPlainTextEdit* MFiles;
    QLabel* Label2;
    QLabel* Label3;
    QLineEdit* EdNetBackDir;
    QLineEdit* EdSrvName;
    QLabel* Label5;
    QLineEdit* EdDestDir;
    QLabel* Label6;
    QPlainTextEdit* MLog;
    QToolButton* ButClearLog;
    QLabel* Label8;
    QLineEdit* EdFBBackDir;
    QFrame* PanBot;
    QToolButton* ButInst;
    QToolButton* ButStartStop;
    QToolButton* ButBackUp;
    QGroupBox* GrMail;
    QLineEdit* EdHost;
    QLabel* Label4;
    QLabel* Label7;
    QLineEdit* EdMail;
    QGroupBox* GrTime;
    QLabel* Label9;
    LineEdit* EdStartHour;
    LineEdit* EdGuardHour;
    QLabel* Label10;
    QLabel* Label11;
    QLineEdit* EdLastDate;
    QGroupBox* GrPack;
    QCheckBox* ChPack;
    QCheckBox* ChTest;
    QLabel* Label12;
    QLabel* Label13;
    QLineEdit* EdMirror;
    // In the pack group beside ChTest: whether a run also restores each backup as a test
    // (Sets/TestRestore).
    QCheckBox* ChTestRestore;
    // Beside the server's name: the password every archive is encrypted with (Sets/
    // ArchivePassword), shown and saved only protected, its characters hidden.
    QLabel* LabArchivePassword;
    QLineEdit* EdArchivePassword;
    // Shown on the bottom panel only while a manual backup waits for another run to end.
    QLabel* LabRunWait;
    QToolButton* ButCancelWait;

    // Sets SrvExe and shows the service state on the buttons.
    void FormCreate();
    // Loads the settings.
    void FormShow();
    // Saves the settings; raises what the save raises. The window's close then tells why and
    // asks whether to close without saving.
    void FormClose();

    // Fills the window from the settings file and the log. Without a settings file nothing
    // changes. A log that cannot be read is reported and shown empty; the settings stay.
    // Raises what reading the settings raises, and vyn::Error naming the entry when a plain
    // password part cannot be protected for showing; the window then holds values that are
    // not the file's, and saves none of them until a load succeeds.
    void LoadSets();
    // Writes the window's values into the settings file in one change, and clears from the log
    // what the window showed when the log view has been emptied. Raises vyn::Error ("Unable to
    // write to %s" with its reason, also when the last load failed; or naming the line of the
    // source list whose password cannot be protected); the file is then as it was. Saved
    // settings with two databases whose archives would take the same names (a run refuses them)
    // get a warning that names both.
    void SaveSets();

    // Asks "Clear Log now?" and empties the log view on Yes; the next save clears the file.
    void ButClearLogClick();
    // The hour boxes' key filter and change check.
    void EdStartHourKeyPress(LineEdit* sender, QChar& key);
    void EdStartHourChange(LineEdit* sender);

    // The state of a service: -1 not installed (or not reachable), 0 installed and not
    // running, 1 running.
    int GetSrvState(const std::string& machine, const std::string& service);
    // Shows the backup service's state on ButInst and ButStartStop and returns it.
    int ShowSrvState();
    // Installs or removes both services through VynServices, waits for it (within a bound)
    // and shows what it told: its success, or the errors it wrote.
    void ButInstClick();
    // Starts the guard (which starts the backup service), or stops the guard and then the
    // backup service.
    void ButStartStopClick();
    // Saves, runs a backup of every database at once and tells "Ok" or "Wrong!".
    void ButBackUpClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void createControls();
    // Puts the values of the settings file into the controls.
    void showSettings(const Settings& settingsFile);
    void showError(const std::exception& error);
    void showMessage(const std::string& text);
    void showRefusal(const std::string& text);
    // Warns when two of the databases would be archived under the same name in the store at
    // destDir, as the run compares them there.
    void warnOfArchiveNameClash(const std::vector<std::pair<std::string, std::string>>& sources,
                                const std::string& destDir);
    // Puts the log's content into the log view, scrolled to its end, and remembers it as what
    // the window showed.
    void showLog(const std::string& content);
    // Shows what a running backup has added to the log since the last look.
    void followLog();
    // The backup run of the manual backup, with the inputs disabled.
    bool runBackupNow();
    // Root's manual backup: "VynServices /BACKUP", which runs it as the services' account,
    // followed as the window follows its own run; true for "Ok", false for "Wrong!". Raises
    // RunStopped when the user cancels the wait for another run, and vyn::Error with what the
    // host said when it did not finish its run.
    bool runBackupThroughHost();
    // Called by the running backup while it waits: keeps the window painted, follows the log,
    // tells of a wait for another run and offers to cancel it.
    bool whileRunWaits(RunWait wait);
    void setInputsEnabled(bool enabled);

    std::string SrvExe;
    std::string programDirectory_;
    std::string settingsFile_;
    std::string logFile_;
    TVynServ* backup_ = nullptr;
    TVynGuard* guard_ = nullptr;
    bool backupThroughHost_ = false;
    // The log as the window last read it; clearing removes exactly this from the file.
    std::string shownLog_;
    // Why the last load of the settings file failed; empty when it succeeded or found no file.
    std::string notLoaded_;
    // Whether the settings file held an archive password key when it was last loaded or saved:
    // an empty field then clears it, and otherwise adds no key.
    bool archivePasswordKept_ = false;
    bool running_ = false;
    bool cancelWait_ = false;
};

}  // namespace vyn
