/*
 * Builds the service's settings from built-in defaults, an optional JSON config file and the
 * command line, in rising order of precedence. ServiceOptions::parse reads the arguments, lets
 * applyConfigFile fill the options first, then writes the options given on the command line over
 * them. Both sources check ranges before storing a number, and the abuse limits share one table
 * and one check, limitValue. The first error stops the work and leaves the options partly filled,
 * so they are of use only after a true result. databaseSettings comes after parse, since it needs
 * the final data folder.
 */
#include "service_options.h"

#include <QCommandLineParser>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <tuple>

namespace backend {

namespace {

// Zero is a valid count. Text that is no whole number, a negative number and one too large for 64
// bits all give no value.
std::optional<qint64> byteCount(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

// The abuse limits: config key, command-line option, the field, and the smallest value.
struct LimitSetting {
    // The names differ between the two sources, for example "attempt_window_seconds" in the file
    // and "attempt-window" on the command line, so both are stored.
    const char *key;
    const char *option;
    // A pointer to member, so the same row can read or write that field in whichever Limits object
    // it is applied to.
    qint64 rules::Limits::*field;
    qint64 minimum;
};
// Works out to 315360000. It also caps the settings that are counts and not times, apart from
// hash_threads.
constexpr qint64 kLimitMaximum = 10LL * 365 * 24 * 3600; // ten years, in seconds
// parse() builds its option list from this table in the same order and pairs them by index. A new
// limit needs one row here, and its option must be added to usageText() by hand.
constexpr LimitSetting kLimitSettings[] = {
    {"sign_in_failures_per_account", "sign-in-failures-per-account",
     &rules::Limits::signInFailuresPerAccount, 1},
    {"sign_in_failures_per_address", "sign-in-failures-per-address",
     &rules::Limits::signInFailuresPerAddress, 1},
    {"registrations_per_address", "registrations-per-address",
     &rules::Limits::registrationsPerAddress, 1},
    {"reset_requests_per_address", "reset-requests-per-address",
     &rules::Limits::resetRequestsPerAddress, 1},
    {"attempt_window_seconds", "attempt-window", &rules::Limits::attemptWindowSeconds, 1},
    {"reset_mail_cooldown_seconds", "reset-mail-cooldown", &rules::Limits::resetMailCooldownSeconds,
     0},
    {"session_idle_seconds", "session-idle", &rules::Limits::sessionIdleSeconds, 1},
    {"address_idle_seconds", "address-idle", &rules::Limits::addressIdleSeconds, 1},
    {"housekeeping_seconds", "housekeeping-interval", &rules::Limits::housekeepingSeconds, 1},
    {"hash_threads", "hash-threads", &rules::Limits::hashThreads, 1},
};

// Used for both the file and the command line, so a limit has the same range in either. Values are
// refused, not clamped.
std::optional<qint64> limitValue(const LimitSetting &setting, qint64 value)
{
    // The row is recognised by the field it points to. Thread counts get a far lower ceiling than
    // the others, 64.
    const qint64 maximum = setting.field == &rules::Limits::hashThreads ? 64 : kLimitMaximum;
    if (value < setting.minimum || value > maximum)
        return std::nullopt;
    return value;
}

// Overwrites just the options whose keys appear in the file and leaves the rest as they were.
// Values before a faulty one have been stored by the time it returns false. Keys that are not read
// here are ignored.
bool applyConfigFile(const QString &path, ServiceOptions *options, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("%1 must hold one JSON object").arg(path);
        return false;
    }
    // The keys below are grouped by type and range, each group with its own loop. The targets
    // point into *options, so a value takes effect as soon as its check passes.
    const QJsonObject config = document.object();
    const std::pair<const char *, QString *> texts[] = {
        {"data_dir", &options->dataDir},
        {"database", &options->database},
        {"database_password_file", &options->databasePasswordFile},
        {"servers", &options->serversFile},
        {"listen", &options->listen},
        {"cert", &options->certFile},
        {"key", &options->keyFile},
        {"public_url", &options->publicUrl},
    };
    // An absent key is skipped, while null counts as a value of the wrong type and is an error.
    // Empty text is accepted; for data_dir, parse() later treats it as not set.
    for (const auto &[key, target] : texts) {
        const QJsonValue value = config.value(QLatin1String(key));
        if (value.isUndefined())
            continue;
        if (!value.isString()) {
            *error = QStringLiteral("%1: \"%2\" must be a string").arg(path, QLatin1String(key));
            return false;
        }
        *target = value.toString();
    }
    if (config.contains(QStringLiteral("port"))) {
        // toInteger(-1) returns -1 for text, null and fractions, so a wrong type falls out in the
        // range check. "port": "8443" in quotes is refused for that reason. Zero is allowed and
        // asks for any free port.
        const qint64 port = config.value(QStringLiteral("port")).toInteger(-1);
        if (port < 0 || port > 65535) {
            *error = QStringLiteral("%1: \"port\" must be 0 to 65535").arg(path);
            return false;
        }
        options->port = int(port);
    }
    if (config.contains(QStringLiteral("free_limit_bytes"))) {
        // The same -1 marks a value that is no whole number. Zero is a valid limit.
        const qint64 limit = config.value(QStringLiteral("free_limit_bytes")).toInteger(-1);
        if (limit < 0) {
            *error = QStringLiteral("%1: \"free_limit_bytes\" must be a byte count").arg(path);
            return false;
        }
        options->freeLimitBytes = limit;
    }
    // Each row holds the key, the largest value allowed and the field. The ceilings, 65536 and
    // 1048576 bytes, are repeated in parse() and have to be changed in both places.
    const std::tuple<const char *, qint64, qint64 *> sizes[] = {
        {"max_body_bytes", 64 * 1024, &options->maxBodyBytes},
        {"max_head_bytes", 1024 * 1024, &options->maxHeadBytes},
    };
    for (const auto &[key, ceiling, target] : sizes) {
        if (!config.contains(QLatin1String(key)))
            continue;
        const qint64 value = config.value(QLatin1String(key)).toInteger(-1);
        if (value < 1 || value > ceiling) {
            *error = QStringLiteral("%1: \"%2\" must be 1 to %3")
                         .arg(path, QLatin1String(key))
                         .arg(ceiling);
            return false;
        }
        *target = value;
    }
    // Kept apart from the sizes because these fields are int. The range of 1 to 3600 makes the
    // later narrowing lossless.
    const std::pair<const char *, int *> timeouts[] = {
        {"handshake_timeout", &options->handshakeTimeoutSeconds},
        {"idle_timeout", &options->idleTimeoutSeconds},
        {"request_timeout", &options->requestTimeoutSeconds},
    };
    for (const auto &[key, target] : timeouts) {
        if (!config.contains(QLatin1String(key)))
            continue;
        const qint64 value = config.value(QLatin1String(key)).toInteger(-1);
        // Zero is refused, so a timeout cannot be switched off by setting it to 0.
        if (value < 1 || value > 3600) {
            *error = QStringLiteral("%1: \"%2\" must be 1 to 3600 seconds")
                         .arg(path, QLatin1String(key));
            return false;
        }
        *target = int(value);
    }
    for (const auto &setting : kLimitSettings) {
        const QJsonValue value = config.value(QLatin1String(setting.key));
        if (value.isUndefined())
            continue;
        // A fraction such as 2.5 becomes -1, which is below the smallest minimum in the table, 0,
        // and so is refused for all the limits.
        const auto checked =
            value.isDouble() ? limitValue(setting, value.toInteger(-1)) : std::nullopt;
        if (!checked) {
            *error = QStringLiteral("%1: \"%2\" must be a whole number from %3")
                         .arg(path, QLatin1String(setting.key))
                         .arg(setting.minimum);
            return false;
        }
        // Applies the row's member pointer to the limits, the same write that parse() makes for
        // the command-line form.
        options->limits.*setting.field = *checked;
    }
    return true;
}

} // namespace

// Shown for help and after a parser error. The defaults and ranges in it are plain text, so they
// have to be kept in step by hand when a default or a ceiling changes.
QString usageText()
{
    return QStringLiteral(
        "Usage: velmora-service COMMAND [OPTIONS] [ARGUMENTS]\n"
        "\n"
        "Commands:\n"
        "  serve                         run the HTTPS API\n"
        "  init-db                       create the database tables\n"
        "  create-user EMAIL NAME        add an account; the password is read from standard\n"
        "                                input (--premium, --limit BYTES)\n"
        "  list-users                    list the accounts\n"
        "  set-premium EMAIL yes|no      switch an account's plan\n"
        "  set-limit EMAIL BYTES         set a free account's data limit\n"
        "  reset-usage EMAIL             set an account's used data back to 0\n"
        "  list-servers                  check the servers file and show each server\n"
        "  list-addresses [SERVER_ID]    tunnel addresses a full server may take back\n"
        "  free-addresses [SERVER_ID]    free them now (--servers to remove live keys)\n"
        "\n"
        "Options:\n"
        "  --config FILE                 JSON file with any of the options below\n"
        "  --data-dir DIR                the service's data folder\n"
        "  --database SPEC               sqlite:PATH (default DIR/velmora.sqlite3) or\n"
        "                                postgresql://USER@HOST:PORT/DBNAME\n"
        "  --database-password-file FILE PostgreSQL password (else VELMORA_DB_PASSWORD)\n"
        "  --servers FILE                the servers file\n"
        "  --listen ADDRESS              default 127.0.0.1\n"
        "  --port PORT                   default 8443 (0: any free port)\n"
        "  --cert FILE, --key FILE       PEM certificate (chain) and private key\n"
        "  --free-limit BYTES            data limit of new free accounts (default 1 GiB)\n"
        "  --public-url URL              base of links in outgoing mail\n"
        "\n"
        "Connections of serve:\n"
        "  --max-body-bytes BYTES        largest request body (default and most 65536)\n"
        "  --max-head-bytes BYTES        largest request head (default 16384)\n"
        "  --handshake-timeout SECONDS   time for a TLS handshake (default 10)\n"
        "  --idle-timeout SECONDS        how long an idle connection stays open (default 30)\n"
        "  --request-timeout SECONDS     time for a whole request to arrive (default 30)\n"
        "\n"
        "Limits of serve (see README.md, \"Limits and sessions\"):\n"
        "  --sign-in-failures-per-account N, --sign-in-failures-per-address N,\n"
        "  --registrations-per-address N, --reset-requests-per-address N,\n"
        "  --attempt-window SECONDS, --reset-mail-cooldown SECONDS, --session-idle SECONDS,\n"
        "  --address-idle SECONDS, --housekeeping-interval SECONDS, --hash-threads N\n");
}

// False means that the service should not go on, with the text to show in *error. *helpShown tells
// the two reasons apart: true when that text is the usage, asked for or shown for want of a
// command, and false for a real error. argv must start with the program name, which the parser
// skips.
bool ServiceOptions::parse(const QStringList &argv, ServiceOptions *options, QString *error,
                           bool *helpShown)
{
    *helpShown = false;
    QCommandLineParser parser;
    // With this mode "-port 8443" means the same as "--port 8443" and is not read as a run of
    // one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The options carry no descriptions because usageText() is written by hand and the parser's
    // own help is not used.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption config(QStringLiteral("config"), {}, QStringLiteral("file"));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), {}, QStringLiteral("dir"));
    const QCommandLineOption database(QStringLiteral("database"), {}, QStringLiteral("spec"));
    const QCommandLineOption passwordFile(QStringLiteral("database-password-file"), {},
                                          QStringLiteral("file"));
    const QCommandLineOption servers(QStringLiteral("servers"), {}, QStringLiteral("file"));
    const QCommandLineOption listen(QStringLiteral("listen"), {}, QStringLiteral("address"));
    const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("port"));
    const QCommandLineOption cert(QStringLiteral("cert"), {}, QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("key"), {}, QStringLiteral("file"));
    const QCommandLineOption freeLimit(QStringLiteral("free-limit"), {}, QStringLiteral("bytes"));
    const QCommandLineOption publicUrl(QStringLiteral("public-url"), {}, QStringLiteral("url"));
    const QCommandLineOption maxBody(QStringLiteral("max-body-bytes"), {}, QStringLiteral("bytes"));
    const QCommandLineOption maxHead(QStringLiteral("max-head-bytes"), {}, QStringLiteral("bytes"));
    const QCommandLineOption handshakeTimeout(QStringLiteral("handshake-timeout"), {},
                                              QStringLiteral("seconds"));
    const QCommandLineOption idleTimeout(QStringLiteral("idle-timeout"), {},
                                         QStringLiteral("seconds"));
    const QCommandLineOption requestTimeout(QStringLiteral("request-timeout"), {},
                                            QStringLiteral("seconds"));
    // Takes no value, unlike the others apart from help; its presence alone counts.
    const QCommandLineOption premium(QStringLiteral("premium"));
    const QCommandLineOption limit(QStringLiteral("limit"), {}, QStringLiteral("bytes"));
    parser.addOptions({help, config, dataDir, database, passwordFile, servers, listen, port, cert,
                       key, freeLimit, publicUrl, premium, limit});
    parser.addOptions({maxBody, maxHead, handshakeTimeout, idleTimeout, requestTimeout});
    // Kept in a list because the loop further down needs the same option objects again, in table
    // order.
    QList<QCommandLineOption> limitOptions;
    for (const auto &setting : kLimitSettings)
        limitOptions.append(
            QCommandLineOption(QLatin1String(setting.option), {}, QStringLiteral("number")));
    parser.addOptions(limitOptions);
    // parse() is used and not process(), which would print the error and end the program by
    // itself. Here the caller gets the message.
    if (!parser.parse(argv)) {
        *error = parser.errorText() + QStringLiteral("\n\n") + usageText();
        return false;
    }
    // Tested before the config file is opened, so help still works when that file is missing or
    // broken.
    if (parser.isSet(help) || parser.positionalArguments().isEmpty()) {
        *helpShown = true;
        *error = usageText();
        return false;
    }

    // Has to run before the options below are applied. With "port": 9000 in the file and --port
    // 8443 given, the file writes 9000 first and the command line then replaces it with 8443.
    if (parser.isSet(config) && !applyConfigFile(parser.value(config), options, error))
        return false;
    // The first positional argument is the command and the rest are its own arguments. The command
    // name is not checked here.
    options->command = parser.positionalArguments().first();
    options->arguments = parser.positionalArguments().mid(1);
    for (const auto &[option, target] :
         {std::pair{&dataDir, &options->dataDir}, std::pair{&database, &options->database},
          std::pair{&passwordFile, &options->databasePasswordFile},
          std::pair{&servers, &options->serversFile}, std::pair{&listen, &options->listen},
          std::pair{&cert, &options->certFile}, std::pair{&key, &options->keyFile},
          std::pair{&publicUrl, &options->publicUrl}}) {
        // Without this test an option that was not given would overwrite the file's value with
        // empty text.
        if (parser.isSet(*option))
            *target = parser.value(*option);
    }
    if (parser.isSet(port)) {
        bool ok = false;
        // Here ok is what tells a real 0, meaning any free port, from text that failed to convert,
        // since toInt returns 0 for both.
        const int value = parser.value(port).toInt(&ok);
        if (!ok || value < 0 || value > 65535) {
            *error = QStringLiteral("--port must be 0 to 65535");
            return false;
        }
        options->port = value;
    }
    if (parser.isSet(freeLimit)) {
        const auto value = byteCount(parser.value(freeLimit));
        if (!value) {
            *error = QStringLiteral("--free-limit must be a byte count");
            return false;
        }
        options->freeLimitBytes = *value;
    }
    if (parser.isSet(limit)) {
        // Stays empty when --limit is absent, so that "not given" differs from a limit of 0. The
        // check below asks whether there is a value, not whether it is nonzero.
        options->limit = byteCount(parser.value(limit));
        if (!options->limit) {
            *error = QStringLiteral("--limit must be a byte count");
            return false;
        }
    }
    for (qsizetype i = 0; i < limitOptions.size(); ++i) {
        if (!parser.isSet(limitOptions[i]))
            continue;
        // The shared index is valid because limitOptions received exactly one entry per table row,
        // in order.
        const LimitSetting &setting = kLimitSettings[i];
        bool ok = false;
        const qint64 number = parser.value(limitOptions[i]).toLongLong(&ok);
        // ok has to be tested first: failed text converts to 0, and reset-mail-cooldown accepts 0,
        // so bad input would otherwise pass as a valid setting there.
        const auto checked = ok ? limitValue(setting, number) : std::nullopt;
        if (!checked) {
            *error = QStringLiteral("--%1 must be a whole number from %2")
                         .arg(QLatin1String(setting.option))
                         .arg(setting.minimum);
            return false;
        }
        options->limits.*setting.field = *checked;
    }
    // The rows hold pointers to the options so that the message can take the name from the option
    // itself. The ranges match those in applyConfigFile.
    for (const auto &[option, ceiling, target] :
         {std::tuple{&maxBody, qint64(64 * 1024), &options->maxBodyBytes},
          std::tuple{&maxHead, qint64(1024 * 1024), &options->maxHeadBytes}}) {
        if (!parser.isSet(*option))
            continue;
        const auto value = byteCount(parser.value(*option));
        // byteCount accepts 0, which makes no sense as a largest size, so the lower bound is
        // tested again here.
        if (!value || *value < 1 || *value > ceiling) {
            *error =
                QStringLiteral("--%1 must be 1 to %2").arg(option->names().first()).arg(ceiling);
            return false;
        }
        *target = *value;
    }
    for (const auto &[option, target] :
         {std::pair{&handshakeTimeout, &options->handshakeTimeoutSeconds},
          std::pair{&idleTimeout, &options->idleTimeoutSeconds},
          std::pair{&requestTimeout, &options->requestTimeoutSeconds}}) {
        if (!parser.isSet(*option))
            continue;
        bool ok = false;
        const int value = parser.value(*option).toInt(&ok);
        // The same range as in the config file. Text that is no number and values too large for an
        // int both clear ok.
        if (!ok || value < 1 || value > 3600) {
            *error = QStringLiteral("--%1 must be 1 to 3600 seconds").arg(option->names().first());
            return false;
        }
        *target = value;
    }
    // Set from the command line alone; the config file has no key for it. It is assigned on each
    // call, so a value left in *options does not survive.
    options->premium = parser.isSet(premium);
    // Filled in last, when neither the file nor the command line has named a folder. An empty
    // value from either counts as not named. On Linux the result is normally
    // ~/.local/share/velmora-service.
    if (options->dataDir.isEmpty()) {
        options->dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/velmora-service");
    }
    return true;
}

// Call it after parse(), because dataDir may still be empty before that. For PostgreSQL the
// password file comes first and the environment variable second; with neither, the password is
// left as the specification gave it.
std::optional<DatabaseSettings> ServiceOptions::databaseSettings(QString *error) const
{
    auto settings = DatabaseSettings::parse(database, dataDir, error);
    // Failed settings and those of another kind go back as they are, so a password file is not
    // even opened for SQLite.
    if (!settings || settings->kind != DatabaseSettings::Kind::Postgres)
        return settings;
    // A password on the command line would show in the process list; prefer these.
    if (!databasePasswordFile.isEmpty()) {
        QFile file(databasePasswordFile);
        // A file that was named but cannot be read is an error. Falling back to the environment
        // variable would hide a wrong path behind a different password.
        if (!file.open(QIODevice::ReadOnly)) {
            *error =
                QStringLiteral("cannot read %1: %2").arg(databasePasswordFile, file.errorString());
            return std::nullopt;
        }
        // Takes the first line and drops its line end along with surrounding spaces. A password
        // that starts or ends with a space therefore cannot be given this way.
        settings->password = QString::fromUtf8(file.readLine()).trimmed();
    } else if (qEnvironmentVariableIsSet("VELMORA_DB_PASSWORD")) {
        // Taken as it stands, with no trimming. A variable that is set but empty still counts and
        // gives an empty password.
        settings->password = qEnvironmentVariable("VELMORA_DB_PASSWORD");
    }
    return settings;
}

} // namespace backend
