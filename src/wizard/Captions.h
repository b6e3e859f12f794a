#pragma once

#include "foundation/ProcessState.h"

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

// A control without a caption is named after the label that stands for it.
inline void namedBy(QWidget* control, const QLabel* label)
{
    control->setAccessibleName(label->text());
}

} // namespace vexa::wizard
