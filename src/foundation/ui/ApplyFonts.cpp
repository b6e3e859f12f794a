#include "foundation/ui/ApplyFonts.h"

#include "foundation/ProcessState.h"
#include "foundation/VexaError.h"

#include <QFont>
#include <QWidget>

#include <optional>

namespace vexa::modGlobal {

using namespace Qt::StringLiterals;

namespace {

// Resource files written in a German locale may give the size as "8,5".
std::optional<qreal> pointSize(QString text)
{
    text = text.trimmed();
    text.replace(u',', u'.');
    bool ok = false;
    const double size = text.toDouble(&ok);
    if (!ok || !(size > 0) || size > 1000)
        return std::nullopt;
    return size;
}

} // namespace

void ApplyFonts(QWidget* window)
{
    if (!window)
        return;
    const QString family = resText(u"FONT1"_s).trimmed();
    const std::optional<qreal> size = pointSize(resText(u"FONT_SMALL_SIZE"_s));
    // FONT_CHARSET names a Windows character set (0 ANSI, 161 Greek, 204 Cyrillic ...). A Qt
    // font has no character set: text of every script is drawn through font fallback, so
    // the value is deliberately not applied.
    if (family.isEmpty() && !size)
        return;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        attempt([&] {
            QFont font = w->font();
            if (!family.isEmpty())
                font.setFamily(family);
            if (size)
                font.setPointSizeF(*size);
            w->setFont(font);
        });
    }
}

} // namespace vexa::modGlobal
