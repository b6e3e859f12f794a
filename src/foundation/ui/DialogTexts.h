#pragma once

// The texts the dialogs share with Qt's own widgets: the standard buttons take the resource
// file's texts, Qt's translations give the rest, and every button and labelled box gets an
// Alt+letter mnemonic.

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

// Gives every button and every label with a buddy in the window an Alt+letter mnemonic:
// a text that marks its own letter with "&" keeps it, the others take the first letter of a
// word (else any letter) that no other control of the window uses. Texts without a free
// letter stay as they are. Call it once the texts are set.
void assignMnemonics(QWidget* window);

// The text as drawn: the mnemonic marker removed, "&&" shown as one ampersand.
QString withoutMnemonic(const QString& text);

} // namespace vexa::ui
