#pragma once

// The limits every reader of outside input keeps (docs/limits.md), and the one way this
// program reads an XML text or file: whole, within a size limit, and refused when nested
// deeper than kMaxXmlDepth. No reader recurses over a document, so a refused depth is the
// only place where depth matters, and a hostile file gets the reader's usual "does not
// parse" handling instead of exhausting the stack.

#include <QByteArray>
#include <QString>

#include <pugixml.hpp>

#include <cstddef>
#include <optional>

namespace vexa::limits {

// Element nesting of any XML document read, the root counting as level 1.
inline constexpr int kMaxXmlDepth = 256;
// For the export XML, whose readers (regional formatting, spreadsheet, the host's XML
// helper) all walk it without recursion: a structure may be as deep as the export is.
inline constexpr int kAnyDepth = 0;
// A file read whole (host files, resource files, configuration, address book, profiles).
inline constexpr qint64 kMaxFileBytes = qint64(64) << 20;
// An export XML text of the application server, which lists every object exported.
inline constexpr qint64 kMaxExportXmlBytes = qint64(1) << 30;
// An answer of a server kept in memory.
inline constexpr qint64 kMaxAnswerBytes = qint64(64) << 20;
// A table read from a host file or a server answer.
inline constexpr qint64 kMaxTableRows = 100000;
inline constexpr qint64 kMaxTableCells = 1000000;

// "64 MiB", "1 GiB": a limit as the messages name it.
QString sizeText(qint64 bytes);
// "does not exist", in the words of problem below.
QString missingText();

// The depth of the deepest element below node (node itself not counted when it is the
// document), found without recursion.
int elementDepth(const pugi::xml_node& node);

struct XmlLoad {
    bool ok = false;
    // Why it failed, in words that follow the name of the file: "is larger than 64 MiB",
    // "is not well-formed XML: ...", "is nested deeper than 256 elements".
    QString problem;
    // For a parse error: the byte offset pugixml reports; -1 otherwise.
    std::ptrdiff_t offset = -1;
    explicit operator bool() const { return ok; }
    // problem, followed by the offset where there is one.
    QString placed() const;
};

// Parses bytes into doc. On any failure doc is empty. encoding_auto detects UTF-16 with a
// byte-order mark as pugixml does.
XmlLoad loadXml(pugi::xml_document& doc, const char* data, size_t size,
    unsigned int options = pugi::parse_default, pugi::xml_encoding encoding = pugi::encoding_auto,
    qint64 maxBytes = kMaxFileBytes, int maxDepth = kMaxXmlDepth);
inline XmlLoad loadXml(pugi::xml_document& doc, const QByteArray& bytes,
    unsigned int options = pugi::parse_default, pugi::xml_encoding encoding = pugi::encoding_auto,
    qint64 maxBytes = kMaxFileBytes, int maxDepth = kMaxXmlDepth)
{
    return loadXml(
        doc, bytes.constData(), static_cast<size_t>(bytes.size()), options, encoding, maxBytes, maxDepth);
}

// Reads the file and parses it. problem also covers a file that does not open.
XmlLoad loadXmlFile(pugi::xml_document& doc, const QString& path, unsigned int options = pugi::parse_default,
    qint64 maxBytes = kMaxFileBytes, int maxDepth = kMaxXmlDepth);

// The whole content of a file, refused when larger than maxBytes; nullopt with problem
// set ("is larger than 64 MiB", or the open error) otherwise.
std::optional<QByteArray> readWholeFile(
    const QString& path, QString& problem, qint64 maxBytes = kMaxFileBytes);

} // namespace vexa::limits
