/*
 * Stores typed preferences through QSettings and turns what comes back into text, integer or
 * boolean values, with nullopt for a value that is absent or does not fit. Reads go straight to
 * the current QSettings object. Each write goes through forWrite(), which picks the object to use,
 * and then flush(), which syncs and reports whether the save worked. A failed flush sets a flag
 * that makes the next write start on a newly opened object.
 */
#include "preferences_store.h"

#include "core/diagnostics.h"

#include <QVariant>
#include <cstdio>

namespace {

std::unique_ptr<QSettings> userSettings()
{
#ifdef Q_OS_WIN
    // HKEY_CURRENT_USER\Software\VelmoraVPN\VelmoraVPN
    constexpr auto format = QSettings::NativeFormat;
#else
    // $XDG_CONFIG_HOME/VelmoraVPN/VelmoraVPN.ini
    constexpr auto format = QSettings::IniFormat;
#endif
    return std::make_unique<QSettings>(format, QSettings::UserScope, QStringLiteral("VelmoraVPN"),
                                       QStringLiteral("VelmoraVPN"));
}

// Bool and floating-point types are left out, so integer() answers nullopt for them instead of
// converting.
bool isIntegerType(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

} // namespace

PreferencesStore::PreferencesStore() : m_open(&userSettings), m_settings(m_open()) {}

// The path is captured by value because the opener runs again after a failed save, long after the
// constructor's argument may be gone.
PreferencesStore::PreferencesStore(const QString &iniFilePath)
    : m_open(
          [iniFilePath] { return std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat); }),
      m_settings(m_open())
{}

PreferencesStore::~PreferencesStore() = default;

bool PreferencesStore::contains(const QString &key) const
{
    return m_settings->contains(key);
}

// A missing key gives an invalid QVariant, whose type is not QString, so it ends as nullopt too.
std::optional<QString> PreferencesStore::text(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    // An INI file keeps every value as text; the registry keeps numbers as numbers, and those
    // are not texts.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<qint64> PreferencesStore::integer(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (isIntegerType(value.typeId())) {
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        return ok ? std::optional<qint64>(number) : std::nullopt;
    }
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        // The whole text must be a decimal number in the qint64 range: "42" gives 42, while
        // "0x10", "12abc" and an empty text give nullopt.
        const qint64 number = value.toString().toLongLong(&ok, 10);
        return ok ? std::optional<qint64>(number) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<bool> PreferencesStore::boolean(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Booleans come back from an INI file (and the registry) as the texts QSettings wrote.
    if (value.typeId() == QMetaType::QString) {
        // The match is exact, so "True" or "1" counts as no value, not as false.
        const QString text = value.toString();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

bool PreferencesStore::setText(const QString &key, const QString &value)
{
    forWrite().setValue(key, value);
    return flush(key);
}

bool PreferencesStore::setInteger(const QString &key, qint64 value)
{
    forWrite().setValue(key, value);
    return flush(key);
}

bool PreferencesStore::setBoolean(const QString &key, bool value)
{
    forWrite().setValue(key, value);
    return flush(key);
}

bool PreferencesStore::remove(const QString &key)
{
    forWrite().remove(key);
    return flush(key);
}

QString PreferencesStore::location() const
{
    return m_settings->fileName();
}

QSettings &PreferencesStore::forWrite()
{
    if (m_reopenBeforeWrite) {
        // Opened before the old object goes, so values that never reached disk stay pending
        // in the file cache both share and go out with this write.
        auto reopened = m_open();
        m_settings = std::move(reopened);
        m_reopenBeforeWrite = false;
    }
    return *m_settings;
}

bool PreferencesStore::flush(const QString &key)
{
    // setValue() and remove() may only change memory; sync() forces the write, so the status is
    // meaningful only after it.
    m_settings->sync();
    const QSettings::Status status = m_settings->status();
    if (status == QSettings::NoError)
        return true;
    diagnostic(QStringLiteral("Preferences: could not save \"%1\" to %2 (%3)")
                   .arg(key, location(),
                        status == QSettings::AccessError ? QStringLiteral("access error")
                                                         : QStringLiteral("format error")));
    // QSettings keeps the first error it met, so on the same object later saves would go on
    // reporting failure even once the cause is gone.
    m_reopenBeforeWrite = true;
    return false;
}
