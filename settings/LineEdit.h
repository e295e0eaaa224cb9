#pragma once
#include <QLineEdit>

#include <functional>

namespace vyn {

// An edit box with two habits of the platform's edit control that the hour boxes rely on:
// a key-press event that sees each typed character before it goes in, and an undo of the
// user's last edit.
class LineEdit : public QLineEdit {
public:
    explicit LineEdit(QWidget* parent);

    // Called with each typed character, control characters included (Ctrl with a letter gives
    // its code below 32, as Ctrl+V gives 22); setting it to the null character drops the key.
    // Keys that type nothing (arrows, Delete) are not reported.
    std::function<void(LineEdit* sender, QChar& key)> onKeyPress;
    // Called after every change of the text, whoever makes it: the user, the program, an undo.
    std::function<void(LineEdit* sender)> onChange;

    // Whether the last change was an edit by the user that has not been undone.
    bool canUndo() const { return canUndo_; }
    // Puts back the text from before the user's last edit. One step only: a change made by
    // the program or by the undo itself leaves nothing to undo, so undo never toggles back.
    void undo();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void textHasChanged(const QString& text);

    QString shown_;     // the text as of the last change
    QString undoText_;  // the text before the user's last edit
    bool userEdit_ = false;
    bool canUndo_ = false;
};

}  // namespace vyn
