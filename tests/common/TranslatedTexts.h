#pragma once
// Translates chosen labels of a form through a real glossary, as the
// program's start-up does with the embedded one: each text becomes "[xx] "
// followed by itself. A message that a test then reads in that form was
// taken from the label, and so follows the glossary.

#include "dialogs/UnicodeGlossary.h"

#include <QLabel>
#include <QString>
#include <QWidget>

#include <initializer_list>

inline QString TranslatedText(const QString &szDesign) { return QStringLiteral("[xx] ") + szDesign; }

inline void TranslateLabels(QWidget *pForm, std::initializer_list<const QLabel *> labels)
{
    CTUnicodeGlossary glossary;
    for (const QLabel *l : labels)
        glossary.AddTermNoNonsense(l->text(), TranslatedText(l->text()));
    glossary.TranslateFormAtRuntime(pForm);
}
