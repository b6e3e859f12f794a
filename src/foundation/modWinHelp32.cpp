/*
 * Looks up a help page in the XML index webhelp.xml and hands its address to the desktop; if the
 * index does not load, an error message is shown and nothing is opened.
 */
#include "foundation/modWinHelp32.h"

#include "foundation/Seams.h"
#include "foundation/VexaError.h"
#include "foundation/XmlLimits.h"
#include "foundation/modEnvironment.h"

#include <QFile>
#include <QUrl>

#include <pugixml.hpp>

using namespace Qt::StringLiterals;

namespace vexa::modWinHelp32 {

namespace {

// A missing parent, name or child all give an empty string; pugixml returns empty text for an
// absent child.
QString childText(pugi::xml_node parent, const QString& name)
{
    if (!parent || name.isEmpty())
        return {};
    return QString::fromUtf8(parent.child(name.toUtf8().constData()).child_value());
}

} // namespace

void ShowHelp(const QString& subFolder, const QString& topic)
{
    QString folder;
    attempt([&] { folder = modEnvironment::GetEnvironmentDir(u"VEXA_HELP_DIR"_s) + subFolder; });
    // No separator is inserted, so the folder must already end in one.
    const QString indexFile = folder + u"webhelp.xml"_s;

    pugi::xml_document document;
    if (!limits::loadXmlFile(document, indexFile)) {
        showMessage(u"Unable to load: "_s + indexFile + u" file."_s, u"VELM - Error"_s, MsgIcon::Critical);
        return;
    }
    // Stays a null node without a WEBHELP element; both texts are then empty and the folder itself
    // is opened.
    pugi::xml_node webhelp;
    attempt([&] { webhelp = document.select_node("//WEBHELP").node(); });

    const QString url = childText(webhelp, u"URL"_s);
    const QString page = topic.isEmpty() ? childText(webhelp, u"MAINPAGE"_s) : childText(webhelp, topic);
    // The help folder's own pages are opened as local files; an address of the index is
    // taken as it stands.
    const QUrl address
        = url.isEmpty() ? QUrl::fromLocalFile(folder + page) : QUrl(url + page, QUrl::TolerantMode);
    attempt([&] { desktop().openUrl(address); });
}

} // namespace vexa::modWinHelp32
