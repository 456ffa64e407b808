// The tool's modal message boxes (About, a help page that cannot be shown, the error dialog),
// captioned with the application's name. A message can hold outside text of any length, such as
// a typed port name of 30,000 characters: the box then shows it shortened, so that it stays on
// the screen, and keeps the whole text under "Show Details...".
#pragma once

#include <QMessageBox>
#include <QString>

namespace quillet {

// The text a box shows for `message`: the message itself when it is short enough, else its
// first lines with each very long word shortened in the middle, and an ellipsis for what is
// left out.
QString shortenedForBox(const QString& message);

// Shows `message` in a modal box with an OK button over `parent`; `name` becomes its objectName.
void showMessageBox(QMessageBox::Icon icon, const QString& message, QWidget* parent,
                    const QString& name = QString());

}  // namespace quillet
