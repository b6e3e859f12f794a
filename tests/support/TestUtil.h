#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace vexa::test {

// Sets (or unsets, with nullopt) an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QString>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_old;
};

// A temporary directory whose path() ends without "/"; file() joins a relative name.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.filePath(relative); }
    // Writes a file (creating parent folders) and returns its full path.
    QString write(const QString& relative, const QByteArray& content) const;
    QString mkdir(const QString& relative) const;

private:
    QTemporaryDir m_dir;
};

QByteArray readAll(const QString& path);
QString dataFile(const QString& relative); // tests/data/<relative>

} // namespace vexa::test
