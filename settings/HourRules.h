#pragma once
#include <QChar>
#include <QString>

#include <string>

namespace vyn {

// The input rules of the hour boxes (start hour, guard hour).

// Whether a typed character may go in: control characters (below 32: Backspace, the clipboard
// shortcuts, Enter, Escape) and the digits 0 to 9; nothing else.
bool hourKeyPasses(QChar key);

// Whether the box's text passes the change check: a number in the system's notation (blanks,
// sign, digits with the given decimal separator and a fraction, exponent, blanks) whose integer
// part, the fraction cut off toward zero, lies in 0..23. The empty text is no number.
bool hourTextPasses(const QString& text, QChar decimalPoint);

}  // namespace vyn
