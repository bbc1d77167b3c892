#pragma once

// Layer velmora_services (services, storage): may use core, models and l10n.

#include <QSettings>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The per-user key-value store behind the settings, the session's account fields and the
// connection's keys: the registry on Windows, an INI file under the XDG config folder on
// Linux. Every write is flushed to disk at once and its outcome reported, so a value that
// was stored survives a crash or an immediate exit.
class PreferencesStore final {
public:
    // The user's own store (organisation and application "VelmoraVPN").
    PreferencesStore();
    // A store in the given INI file; tests use this to stay away from the user's store.
    explicit PreferencesStore(const QString &iniFilePath);
    ~PreferencesStore();

    PreferencesStore(const PreferencesStore &) = delete;
    PreferencesStore &operator=(const PreferencesStore &) = delete;

    bool contains(const QString &key) const;
    // Absent keys, and values of another kind (a text where an integer is asked for), give
    // std::nullopt.
    std::optional<QString> text(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;

    // Each returns false (and prints one diagnostic line) when the value did not reach disk.
    bool setText(const QString &key, const QString &value);
    bool setInteger(const QString &key, qint64 value);
    bool setBoolean(const QString &key, bool value);
    bool remove(const QString &key);

    QString location() const;

private:
    QSettings &forWrite();
    bool flush(const QString &key);

    // Opens the same store again: QSettings keeps the first error it met for good, so after
    // a failed write the next write goes through a fresh object and reports its own outcome.
    std::function<std::unique_ptr<QSettings>()> m_open;
    std::unique_ptr<QSettings> m_settings;
    bool m_reopenBeforeWrite = false;
};
