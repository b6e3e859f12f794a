#pragma once

#include "foundation/Types.h"
#include "foundation/VexaError.h"

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace vexa::modGlobal {

// The error report: four lines (add-in line, "Error #:" and the number, the description,
// "Occurred in: " and the location) titled "Error!", OK only, no icon.
void ShowError(const VexaError& error, const QString& location);

// True when every blank-separated entry holds a "." and an "@" and has at least 7
// characters; shows one message per failing entry, or one for an empty text.
bool IsValidEmailList(const QString& text);

// False for a name holding ? > < / \ : * " | ' or a name that is blank after trimming.
bool IsValidFileName(const QString& name);

// The text without the blanks around it (tabs and line breaks stay), as the host trims.
QString TrimBlanks(const QString& text);

// & < > ' " to their entities (ampersand first) and back (ampersand first, so "&amp;lt;"
// decodes to "<").
QString EncodeXmlText(const QString& text);
QString DecodeXmlText(const QString& text);
// Every literal "vbCrLf" to CR LF, then DecodeXmlText.
QString DecodeResourceText(const QString& text);

QString GetFtpHost(const QString& location);
QString GetFtpPath(const QString& location);

// The text after the last directory separator ("/"); the whole text when there is none.
QString GetFileName(const QString& path);
// A file name that came from outside (a server, a remote path): its last segment with
// both "/" and "\" splitting. Raises error 5 for ".", ".." or an empty name, so nothing
// named by a peer lands outside the folder it is meant for.
QString SafeRemoteFileName(const QString& name);

// The owner's write bit is missing. A missing file raises error 53.
bool IsReadOnlyFile(const QString& path);
// UTF-16 little-endian with byte-order mark: the text, then CR LF. Raises on failure.
void WriteTextFile(const QString& text, const QString& path);
// Copies the source over the target through a temporary file beside it, renamed when
// complete; the copy is writable by its owner even when the source is read-only. Raises on
// failure, and the old target then stays whole.
void CopyFileOver(const QString& source, const QString& target);
int CountChar(const QString& text, QChar c);

// The files chosen in a multi-selection open dialog ("All Files"), in the dialog's order;
// nothing when cancelled.
std::optional<QStringList> SelectFiles(QWidget* parent);

// The host's application server from zididara2.IConnect's ConfigDetails ("ServerName",
// "PortNumber", a whole number from 1 to 65535). Failures are shown and leave the
// outputs as far as they were set.
void GetServerName(QString& server, quint16& port);

} // namespace vexa::modGlobal
