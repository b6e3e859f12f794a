#pragma once

#include "foundation/ImageList.h"

#include <QHash>
#include <QString>

#include <memory>

namespace vexa {

class clsMAPI;

// The user-interface texts by resource key, plus the resource file's language code.
// A key never loaded reads as the empty text.
class ResourceTexts {
public:
    QString text(const QString& key) const { return m_texts.value(key); }
    void setText(const QString& key, const QString& value) { m_texts.insert(key, value); }
    bool has(const QString& key) const { return m_texts.contains(key); }
    QString language;

private:
    QHash<QString, QString> m_texts;
};

// The values shared by every session of the process.
struct ProcessState {
    QString resourceFilePath;
    ResourceTexts resourceTexts;
    QString applicationTitle = QStringLiteral("VexaExport");
    QString defaultMailProfile;
    // The mail session shared by the address book and the mail sending; released by the
    // distribution at the end of a run and by the session at its end.
    std::shared_ptr<clsMAPI> sharedMapi;
    // The wizard's recipient-type pictures while a wizard is loaded.
    std::shared_ptr<const ImageList> recipientTypeImages;
    qint16 intDistributionStatus = 0;
    QString appDataRootCache;
};

ProcessState& processState();
// Back to the state of a freshly started process (for tests).
void resetProcessState();

// The resource text of a key.
QString resText(const QString& key);
// The same; where the loaded file lacks the key (an older copy in the export folder, or
// none loaded yet), the installed file's text of the user's language, else fallback.
QString resTextOr(const QString& key, const QString& fallback);

} // namespace vexa
