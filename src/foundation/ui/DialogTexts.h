#pragma once

// The texts the dialogs share with Qt's own widgets: the standard buttons take the resource
// file's texts, Qt's translations give the rest, and every button and labelled box gets an
// Alt+letter mnemonic.

#include <QList>
#include <QLocale>
#include <QMessageBox>
#include <QString>

class QTranslator;
class QWidget;

namespace vexa::ui {

// The resource text for a standard button (YES, NO, BTN_OK, BTN_CANCEL, BTN_CLOSE), or
// nothing when the resource file has none and Qt's own (translated) text stands.
QString standardButtonText(QMessageBox::StandardButton button);
// Gives the box's standard buttons the resource texts where there are any.
void applyStandardButtonTexts(QMessageBox& box);

// Installs Qt's own translations for the locale's language (qtbase from the Qt translations
// folder) into the application; returns the translator, owned by the application, or
// nullptr when Qt has none for that language.
QTranslator* installQtTranslations(const QLocale& locale = QLocale());

// Gives buttons, checkable group boxes and labels with a buddy an Alt+letter mnemonic
// taken from their own text. The controls of `shared` show all the time; each of `pages`
// shows on its own, so a letter is unique within the shared controls and one page. A text
// that already marks a letter with "&" keeps it, a literal "&" stays literal, and letters in
// parentheses (the "(*.xml)" of a format box) are never taken. Texts without a free letter
// stay as they are. Run again after a caption changed: the others keep their letters.
void assignMnemonics(const QList<QWidget*>& shared, const QList<QList<QWidget*>>& pages);
// The same over every control of a window, as one page.
void assignMnemonics(QWidget* window);

// The text as drawn: the mnemonic marker removed, "&&" shown as one ampersand.
QString withoutMnemonic(const QString& text);

} // namespace vexa::ui
