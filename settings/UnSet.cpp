// The window's life (creation, showing, closing), its settings and log view, and the input
// rules of the hour boxes.
#include "settings/UnSet.h"

#include "core/SettingsValues.h"
#include "core/Shared.h"
#include "core/backup/ActivityLog.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/LocaleText.h"
#include "platform/PrivateProfile.h"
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

}  // namespace

TForm1::TForm1(const std::string& programDirectory) : programDirectory_(programDirectory)
{
    createControls();
    FormCreate();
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
        showError(error);
        event->ignore();
    }
}

void TForm1::FormClose() { SaveSets(); }

void TForm1::LoadSets()
{
    using namespace settings;
    if (!fileExists(IniFile))
        return;
    const PrivateProfile settingsFile(IniFile);
    EdDestDir->setText(shown(settingsFile.readString(SetsSection, DestDirKey, "")));
    EdMirror->setText(shown(settingsFile.readString(SetsSection, MirrorDestDirKey, "")));
    EdNetBackDir->setText(shown(settingsFile.readString(SetsSection, NetBackDirKey, "")));
    EdFBBackDir->setText(shown(settingsFile.readString(SetsSection, FbBackPathKey, "")));
    EdStartHour->setText(shown(settingsFile.readString(SetsSection, StartHourKey, std::to_string(DefaultStartHour))));
    EdGuardHour->setText(shown(settingsFile.readString(SetsSection, GuardHourKey, std::to_string(DefaultGuardHour))));
    VynServ->PackBest = flagValue(settingsFile.readString(SetsSection, PackBestKey, ""));
    VynServ->PackTest = flagValue(settingsFile.readString(SetsSection, PackTestKey, ""));
    ChPack->setChecked(VynServ->PackBest);
    ChTest->setChecked(VynServ->PackTest);
    EdLastDate->setText(shown(settingsFile.readString(SetsSection, LastDateKey, shortDateText(now().date()))));
    EdHost->setText(shown(settingsFile.readString(MailSection, MailHostKey, "")));
    EdMail->setText(shown(settingsFile.readString(MailSection, MailToKey, "")));
    EdSrvName->setText(shown(settingsFile.readString(SetsSection, ServerNameKey, DefaultServerName)));

    // Every line is made before the list changes, so a password that cannot be protected for
    // showing leaves the list as it was rather than half of it.
    QStringList sources;
    for (const auto& [database, value] : settingsFile.readSectionValues(SourceFilesSection))
        sources << shown(sourceLine(database, value));
    MFiles->setPlainText(sources.join(u'\n'));

    std::optional<std::string> log;
    try {
        log = ActivityLog(LogFile).read();
    } catch (const Error& unreadable) {
        // Nothing shown, so nothing of the file can be cleared.
        showLog("");
        showError(unreadable);
        return;
    }
    showLog(log.value_or(""));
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
    using namespace settings;
    std::vector<ProfileChange> changes{
        ProfileChange::write(SetsSection, DestDirKey, textOf(EdDestDir)),
        ProfileChange::write(SetsSection, MirrorDestDirKey, textOf(EdMirror)),
        ProfileChange::write(SetsSection, NetBackDirKey, textOf(EdNetBackDir)),
        ProfileChange::write(SetsSection, FbBackPathKey, textOf(EdFBBackDir)),
        ProfileChange::write(SetsSection, PackBestKey, ChPack->isChecked() ? "1" : "0"),
        ProfileChange::write(SetsSection, PackTestKey, ChTest->isChecked() ? "1" : "0"),
        ProfileChange::write(SetsSection, ServerNameKey, textOf(EdSrvName)),
        ProfileChange::write(SetsSection, StartHourKey, savedHour(textOf(EdStartHour), DefaultStartHour)),
        ProfileChange::write(SetsSection, GuardHourKey, savedHour(textOf(EdGuardHour), DefaultGuardHour)),
        ProfileChange::write(MailSection, MailHostKey, textOf(EdHost)),
        ProfileChange::write(MailSection, MailToKey, textOf(EdMail)),
        ProfileChange::erase(SourceFilesSection),
    };
    for (auto& [database, value] : sourceEntries(linesOf(MFiles)))
        changes.push_back(ProfileChange::write(SourceFilesSection, database, value));
    PrivateProfile(IniFile).update(changes);

    if (fileExists(LogFile) && MLog->toPlainText().isEmpty()) {
        ActivityLog(LogFile).removeShown(shownLog_);
        shownLog_.clear();
    }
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
    QMessageBox::critical(this, ApplicationTitle, QString::fromLocal8Bit(error.what()));
}

void TForm1::showMessage(const std::string& text)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle, shown(text), QMessageBox::Ok, this);
    box.exec();
}

void TForm1::showRefusal(const std::string& text) { QMessageBox::warning(this, ApplicationTitle, shown(text)); }

}  // namespace vyn
