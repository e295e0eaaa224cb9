// The window's controls: kinds, containers, positions and sizes at 96 dots per inch (Qt scales
// them on other densities), captions, initial contents, fonts and the focus order.
#include "settings/UnSet.h"

#include <QIcon>
#include <QResizeEvent>
#include <QScrollBar>

namespace vyn {

namespace {

constexpr int ClientWidth = 531;
constexpr int ClientHeight = 472;
constexpr int PanelHeight = 23;

const QColor Navy(0, 0, 128);
const QColor Maroon(128, 0, 0);

QFont sansSerif(int pixels)
{
    QFont font("MS Sans Serif");
    font.setPixelSize(pixels);
    return font;
}

template <typename Control>
Control* place(Control* control, const char* name, int left, int top, int width, int height)
{
    control->setObjectName(name);
    control->setGeometry(left, top, width, height);
    return control;
}

QLabel* label(QWidget* parent, const char* name, const char* caption, int left, int top, int width, int height)
{
    auto* control = place(new QLabel(caption, parent), name, left, top, width, height);
    control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return control;
}

template <typename Edit = QLineEdit>
Edit* edit(QWidget* parent, const char* name, const char* text, int left, int top, int width, int height)
{
    auto* control = place(new Edit(parent), name, left, top, width, height);
    control->setFont(sansSerif(13));
    control->setText(text);
    return control;
}

QPlainTextEdit* memo(QWidget* parent, const char* name, const char* text, int left, int top, int width, int height)
{
    auto* control = place(new QPlainTextEdit(text, parent), name, left, top, width, height);
    // Tab moves on to the next control, as in every other box of the window.
    control->setTabChangesFocus(true);
    return control;
}

QToolButton* speedButton(QWidget* parent, const char* name, const char* caption, int left, int top, int width,
                         int height)
{
    auto* control = place(new QToolButton(parent), name, left, top, width, height);
    control->setText(caption);
    control->setFocusPolicy(Qt::NoFocus);
    return control;
}

QGroupBox* group(QWidget* parent, const char* name, const char* caption, int left, int top, int width, int height)
{
    return place(new QGroupBox(caption, parent), name, left, top, width, height);
}

}  // namespace

void TForm1::createControls()
{
    setObjectName("Form1");
    setWindowTitle("Backup Sets");
    setWindowIcon(QIcon(":/vynset/vynset-16.xpm"));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFont(sansSerif(11));
    move(152, 84);
    resize(ClientWidth, ClientHeight);

    Label1 = label(this, "Label1", "Server Name", 32, 6, 62, 13);
    Label2 = label(this, "Label2", "Source Files (*.fdb)", 6, 30, 89, 13);
    Label3 = label(this, "Label3", "NET BackDir (*.fbk)", 2, 154, 94, 13);
    Label5 = label(this, "Label5", "Dest Dir (*.rar)", 28, 184, 66, 13);
    Label6 = label(this, "Label6", "(file=user;pasword)", 6, 44, 88, 13);
    ButClearLog = speedButton(this, "ButClearLog", "Clear Log", 26, 344, 67, 22);
    ButClearLog->setAutoRaise(true);
    Label8 = label(this, "Label8", "FB BackPath (*.fbk)", 2, 126, 94, 13);
    Label12 = label(this, "Label12", "Compression", 34, 236, 60, 13);
    Label13 = label(this, "Label13", "Mirror Dest (*.rar)", 14, 208, 79, 13);

    MFiles = memo(this, "MFiles", "/var/lib/firebird/data/base1.fdb=sysdba;quillbeam", 96, 26, 415, 89);
    MFiles->setFont(sansSerif(13));
    MFiles->setLineWrapMode(QPlainTextEdit::NoWrap);
    MFiles->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    EdNetBackDir = edit(this, "EdNetBackDir", "/mnt/fbserver/backup", 96, 148, 417, 24);
    EdSrvName = edit(this, "EdSrvName", "192.168.0.10", 96, 0, 167, 24);
    LabArchivePassword = label(this, "LabArchivePassword", "Archive password", 268, 6, 86, 13);
    EdArchivePassword = edit(this, "EdArchivePassword", "", 356, 0, 157, 24);
    EdArchivePassword->setEchoMode(QLineEdit::Password);
    EdDestDir = edit(this, "EdDestDir", "/var/backups/vyn", 96, 176, 417, 24);

    MLog = memo(this, "MLog", "log", 96, 336, 419, 111);
    QFont logFont("Arial");
    logFont.setPixelSize(12);
    MLog->setFont(logFont);
    QPalette logPalette = MLog->palette();
    logPalette.setColor(QPalette::Text, Navy);
    MLog->setPalette(logPalette);
    MLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    EdFBBackDir = edit(this, "EdFBBackDir", "/home/soft", 96, 122, 417, 24);

    PanBot = place(new QFrame(this), "PanBot", 0, ClientHeight - PanelHeight, ClientWidth, PanelHeight);
    PanBot->setFrameShape(QFrame::NoFrame);
    ButInst = speedButton(PanBot, "ButInst", "Install", 0, 1, 67, 22);
    ButStartStop = speedButton(PanBot, "ButStartStop", "Start", 86, 1, 67, 22);
    ButBackUp = speedButton(PanBot, "ButBackUp", "Manual backup now!", 378, 1, 139, 22);
    ButBackUp->setIcon(QIcon(":/vynset/vynset-16.xpm"));
    ButBackUp->setIconSize(QSize(16, 16));
    ButBackUp->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ButBackUp->setFont(sansSerif(11));
    QPalette backUpPalette = ButBackUp->palette();
    backUpPalette.setColor(QPalette::ButtonText, Maroon);
    ButBackUp->setPalette(backUpPalette);
    // The space between the service buttons and the manual backup tells of a wait for another
    // run, with the button that gives the wait up; the label as wide as the window's font
    // draws its caption.
    LabRunWait = label(PanBot, "LabRunWait", "Waiting for another run to end...", 158, 5, 150, 13);
    LabRunWait->hide();
    ButCancelWait = speedButton(PanBot, "ButCancelWait", "Cancel", 312, 1, 60, 22);
    ButCancelWait->hide();

    GrMail = group(this, "GrMail", "Mail", 332, 264, 183, 70);
    Label4 = label(GrMail, "Label4", "Host", 8, 20, 22, 13);
    Label7 = label(GrMail, "Label7", "Email", 6, 48, 25, 13);
    EdHost = edit(GrMail, "EdHost", "mail.example.com", 34, 17, 143, 24);
    EdMail = edit(GrMail, "EdMail", "backup-admin@example.com", 34, 43, 143, 24);

    GrTime = group(this, "GrTime", "Times", 96, 264, 233, 70);
    Label9 = label(GrTime, "Label9", "StartHour", 10, 20, 45, 13);
    Label10 = label(GrTime, "Label10", "GuardHour", 6, 48, 52, 13);
    Label11 = label(GrTime, "Label11", "LastDate", 152, 12, 43, 13);
    EdStartHour = edit<LineEdit>(GrTime, "EdStartHour", "23", 66, 15, 47, 24);
    EdGuardHour = edit<LineEdit>(GrTime, "EdGuardHour", "1", 66, 41, 47, 24);
    EdLastDate = edit(GrTime, "EdLastDate", "", 132, 29, 95, 24);
    QPalette datePalette = EdLastDate->palette();
    datePalette.setColor(QPalette::Text, Qt::black);
    EdLastDate->setPalette(datePalette);

    GrPack = group(this, "GrPack", "", 96, 230, 417, 31);
    ChPack = place(new QCheckBox("Best pack method", GrPack), "ChPack", 10, 10, 127, 17);
    ChTest = place(new QCheckBox("Test after packed", GrPack), "ChTest", 174, 10, 139, 17);
    ChTestRestore = place(new QCheckBox("Test restore", GrPack), "ChTestRestore", 316, 10, 95, 17);

    EdMirror = edit(this, "EdMirror", "", 96, 202, 417, 24);

    for (LineEdit* hourBox : {EdStartHour, EdGuardHour}) {
        hourBox->onKeyPress = [this](LineEdit* sender, QChar& key) { EdStartHourKeyPress(sender, key); };
        hourBox->onChange = [this](LineEdit* sender) { EdStartHourChange(sender); };
    }
    connect(ButClearLog, &QToolButton::clicked, this, [this] { ButClearLogClick(); });
    connect(ButInst, &QToolButton::clicked, this, [this] { ButInstClick(); });
    connect(ButStartStop, &QToolButton::clicked, this, [this] { ButStartStopClick(); });
    connect(ButBackUp, &QToolButton::clicked, this, [this] { ButBackUpClick(); });
    connect(ButCancelWait, &QToolButton::clicked, this, [this] { cancelWait_ = true; });

    QWidget* const focusOrder[] = {
        EdSrvName,     EdArchivePassword, MFiles, EdFBBackDir, EdNetBackDir, EdDestDir, EdStartHour,
        EdGuardHour,   EdLastDate,        EdHost, EdMail,      MLog,         ChPack,    ChTest,
        ChTestRestore, EdMirror};
    for (size_t i = 1; i < std::size(focusOrder); ++i)
        setTabOrder(focusOrder[i - 1], focusOrder[i]);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    // The bottom panel keeps to the bottom edge over the whole width.
    PanBot->setGeometry(0, event->size().height() - PanelHeight, event->size().width(), PanelHeight);
    QWidget::resizeEvent(event);
}

}  // namespace vyn
