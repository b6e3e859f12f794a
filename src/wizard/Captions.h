#pragma once

#include "foundation/ProcessState.h"
#include "foundation/ui/DialogTexts.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>

namespace vexa::wizard {

// Gives a control the resource text of a key as its caption and accessible name.
inline void caption(QWidget* control, const QString& key)
{
    const QString text = resText(key);
    if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(control))
        group->setTitle(text);
    control->setAccessibleName(text);
}

// A control without a caption is named after the label that stands for it, as the label
// reads; run again whenever the label's text changes.
inline void namedBy(QWidget* control, const QLabel* label)
{
    control->setAccessibleName(ui::withoutMnemonic(label->text()));
}

} // namespace vexa::wizard
