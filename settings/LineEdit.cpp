#include "settings/LineEdit.h"

#include <QKeyEvent>

namespace vyn {

LineEdit::LineEdit(QWidget* parent) : QLineEdit(parent)
{
    // The user's edits announce themselves just before the change that they make.
    connect(this, &QLineEdit::textEdited, this, [this] { userEdit_ = true; });
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { textHasChanged(text); });
}

void LineEdit::textHasChanged(const QString& text)
{
    canUndo_ = userEdit_;
    if (userEdit_)
        undoText_ = shown_;
    userEdit_ = false;
    shown_ = text;
    if (onChange)
        onChange(this);
}

void LineEdit::undo()
{
    if (!canUndo_)
        return;
    const QString undone = text();
    // The cursor goes behind the text that comes back, where the edit was made.
    qsizetype prefix = 0;
    while (prefix < undone.size() && prefix < undoText_.size() && undone[prefix] == undoText_[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < undone.size() - prefix && suffix < undoText_.size() - prefix &&
           undone[undone.size() - 1 - suffix] == undoText_[undoText_.size() - 1 - suffix])
        ++suffix;
    const auto cursor = static_cast<int>(undoText_.size() - suffix);
    canUndo_ = false;
    setText(undoText_);
    setCursorPosition(cursor);
}

void LineEdit::keyPressEvent(QKeyEvent* event)
{
    if (onKeyPress && !event->text().isEmpty()) {
        QChar key = event->text().front();
        const bool control = (event->modifiers() & Qt::ControlModifier) && !(event->modifiers() & Qt::AltModifier);
        if (control && key.isLetter() && key.toUpper().unicode() >= 'A' && key.toUpper().unicode() <= 'Z')
            key = QChar(key.toUpper().unicode() - 'A' + 1);
        onKeyPress(this, key);
        if (key.isNull()) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace vyn
