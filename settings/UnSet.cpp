// The window's life (creation, showing, closing), its settings and log view, and the input
// rules of the hour boxes.
#include "settings/UnSet.h"

#include "core/backup/ActivityLog.h"
#include "core/backup/StoreNames.h"
#include "core/settings/Settings.h"
#include "platform/Clock.h"
#include "platform/Directory.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/LetterCase.h"
#include "platform/LocaleText.h"
#include "settings/ArchivePasswordField.h"
#include "settings/HourRules.h"
#include "settings/SourceList.h"

#include <QCloseEvent>
#include <QLocale>
#include <QMessageBox>
#include <QScrollBar>
#include <QShowEvent>

namespace vyn {

namespace {

std::string textOf(const QLineEdit* box) { return box->text().toLocal8Bit().toStdString(); }

QString shown(const std::string& text) { return QString::fromLocal8Bit(text); }

std::vector<std::string> linesOf(const QPlainTextEdit* memo)
{
    std::vector<std::string> lines;
    for (const QString& line : memo->toPlainText().split(u'\n'))
        lines.push_back(line.toLocal8Bit().toStdString());
    return lines;
}

// The error's text and its reason when it has one, by default on a line of its own.
std::string errorText(const std::exception& error, const char* beforeReason = "\nReason: ")
{
    const auto* withReason = dynamic_cast<const Error*>(&error);
    return withReason && !withReason->reason().empty() ? error.what() + (beforeReason + withReason->reason())
                                                       : error.what();
}

}  // namespace

TForm1::TForm1(const std::string& programDirectory) : programDirectory_(programDirectory)
{
    createControls();
    FormCreate();
}

void TForm1::useModules(const Modules& modules)
{
    settingsFile_ = modules.settingsFile;
    logFile_ = modules.logFile;
    backup_ = &modules.backup;
    guard_ = &modules.guard;
    backupThroughHost_ = modules.backupThroughHost;
}

void TForm1::FormCreate()
{
    SrvExe = programDirectory_ + "VynServices";
    ShowSrvState();
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window's own show, not the system's restoring it from the task bar.
    if (!event->spontaneous())
        FormShow();
}

void TForm1::FormShow()
{
    try {
        LoadSets();
    } catch (const std::exception& error) {
        showError(error);
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A running backup ends first; the window cannot save or go in the middle of it.
    if (running_) {
        event->ignore();
        return;
    }
    try {
        FormClose();
        event->accept();
    } catch (const std::exception& error) {
        // The window always goes when the user wants it to: a save that cannot be made is told,
        // with the choice to leave without it.
        QMessageBox question(QMessageBox::Critical, ApplicationTitle,
                             shown(errorText(error) + "\n\nClose without saving?"), QMessageBox::Yes | QMessageBox::No,
                             this);
        question.setDefaultButton(QMessageBox::No);
        if (question.exec() == QMessageBox::Yes)
            event->accept();
        else
            event->ignore();
    }
}

void TForm1::FormClose() { SaveSets(); }

void TForm1::LoadSets()
{
    if (!fileExists(settingsFile_))
        return;
    try {
        showSettings(Settings::read(settingsFile_));
        notLoaded_.clear();
    } catch (const std::exception& error) {
        // The window holds values that the file does not; a save must not put them in its place.
        notLoaded_ = errorText(error, ": ");
        throw;
    }

    std::optional<std::string> log;
    try {
        log = ActivityLog(logFile_).read();
    } catch (const Error& unreadable) {
        // Nothing shown, so nothing of the file can be cleared.
        showLog("");
        showError(unreadable);
        return;
    }
    showLog(log.value_or(""));
}

void TForm1::showSettings(const Settings& settingsFile)
{
    // Made before any control changes, as the source list's lines are.
    const std::string archivePassword = protectedArchivePassword(settingsFile.text(Setting::ArchivePassword));
    EdDestDir->setText(shown(settingsFile.shownText(Setting::DestDir)));
    EdMirror->setText(shown(settingsFile.shownText(Setting::MirrorDestDir)));
    EdNetBackDir->setText(shown(settingsFile.shownText(Setting::NetBackDir)));
    EdFBBackDir->setText(shown(settingsFile.shownText(Setting::FbBackPath)));
    EdStartHour->setText(shown(settingsFile.shownText(Setting::StartHour)));
    EdGuardHour->setText(shown(settingsFile.shownText(Setting::GuardHour)));
    backup_->PackBest = settingsFile.flag(Setting::PackBest);
    backup_->PackTest = settingsFile.flag(Setting::PackTest);
    ChPack->setChecked(backup_->PackBest);
    ChTest->setChecked(backup_->PackTest);
    ChTestRestore->setChecked(settingsFile.flag(Setting::TestRestore));
    // Today's date when there is none: shown, never written back.
    EdLastDate->setText(shown(settingsFile.has(Setting::LastDate) ? settingsFile.shownText(Setting::LastDate)
                                                                  : shortDateText(now().date())));
    EdHost->setText(shown(settingsFile.shownText(Setting::MailHost)));
    EdMail->setText(shown(settingsFile.shownText(Setting::MailTo)));
    EdSrvName->setText(shown(settingsFile.shownText(Setting::ServerName)));
    EdArchivePassword->setText(shown(archivePassword));
    archivePasswordKept_ = settingsFile.has(Setting::ArchivePassword);

    // Every line is made before the list changes, so a password that cannot be protected for
    // showing leaves the list as it was rather than half of it.
    QStringList sources;
    for (const auto& [database, value] : settingsFile.sources())
        sources << shown(sourceLine(database, value));
    MFiles->setPlainText(sources.join(u'\n'));
}

void TForm1::showLog(const std::string& content)
{
    shownLog_ = content;
    QString text = shown(content);
    text.replace(u"\r\n"_qs, u"\n"_qs);
    MLog->setPlainText(text);
    MLog->verticalScrollBar()->setValue(MLog->verticalScrollBar()->maximum());
}

void TForm1::SaveSets()
{
    if (!notLoaded_.empty())
        throw Error("Unable to write to " + settingsFile_,
                    "The settings in it could not be loaded into the window, so saving would put values in their "
                    "place that the window never showed: " +
                        notLoaded_);
    const std::vector<std::pair<std::string, std::string>> sources = sourceEntries(linesOf(MFiles));
    const std::string archivePassword = protectedArchivePassword(textOf(EdArchivePassword));
    SettingsChange change;
    change.set(Setting::DestDir, textOf(EdDestDir))
        .set(Setting::MirrorDestDir, textOf(EdMirror))
        .set(Setting::NetBackDir, textOf(EdNetBackDir))
        .set(Setting::FbBackPath, textOf(EdFBBackDir))
        .set(Setting::PackBest, ChPack->isChecked() ? "1" : "0")
        .set(Setting::PackTest, ChTest->isChecked() ? "1" : "0")
        .set(Setting::ServerName, textOf(EdSrvName))
        .set(Setting::StartHour, hourTextToSave(Setting::StartHour, textOf(EdStartHour)))
        .set(Setting::GuardHour, hourTextToSave(Setting::GuardHour, textOf(EdGuardHour)))
        .set(Setting::TestRestore, ChTestRestore->isChecked() ? "1" : "0")
        .set(Setting::MailHost, textOf(EdHost))
        .set(Setting::MailTo, textOf(EdMail))
        .replaceSources(sources);
    if (!archivePassword.empty() || archivePasswordKept_)
        change.set(Setting::ArchivePassword, archivePassword);
    change.apply(settingsFile_);
    archivePasswordKept_ = archivePasswordKept_ || !archivePassword.empty();
    EdArchivePassword->setText(shown(archivePassword));
    warnOfArchiveNameClash(sources, textOf(EdDestDir));

    if (fileExists(logFile_) && MLog->toPlainText().isEmpty()) {
        ActivityLog(logFile_).removeShown(shownLog_);
        shownLog_.clear();
    }
}

void TForm1::warnOfArchiveNameClash(const std::vector<std::pair<std::string, std::string>>& sources,
                                    const std::string& destDir)
{
    std::vector<std::string> databases;
    for (const auto& [database, value] : sources)
        databases.push_back(database);
    // The store's own file system decides, where the window can open it; else names compare
    // exactly, as on the usual local store.
    const std::optional<Directory> store = Directory::open(destDir);
    const bool foldsCase = store && foldsLetterCase(store->fd());
    if (const std::optional<ArchiveNameClash> clash = findArchiveNameClash(databases, foldsCase))
        showRefusal("The databases " + clash->first + " and " + clash->second +
                    " would be archived under the same name: a backup run refuses them until one of the files has "
                    "another name.");
}

void TForm1::ButClearLogClick()
{
    QMessageBox question(QMessageBox::Question, "Confirm", "Clear Log now?", QMessageBox::Yes | QMessageBox::No, this);
    question.setDefaultButton(QMessageBox::Yes);
    if (question.exec() == QMessageBox::Yes)
        MLog->clear();
}

void TForm1::EdStartHourKeyPress(LineEdit*, QChar& key)
{
    if (!hourKeyPasses(key))
        key = QChar();
}

void TForm1::EdStartHourChange(LineEdit* sender)
{
    if (!hourTextPasses(sender->text(), QLocale::system().decimalPoint().front()) && sender->canUndo())
        sender->undo();
}

void TForm1::showError(const std::exception& error)
{
    QMessageBox::critical(this, ApplicationTitle, shown(errorText(error)));
}

void TForm1::showMessage(const std::string& text)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle, shown(text), QMessageBox::Ok, this);
    box.exec();
}

void TForm1::showRefusal(const std::string& text) { QMessageBox::warning(this, ApplicationTitle, shown(text)); }

}  // namespace vyn
