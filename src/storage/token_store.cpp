#include "token_store.h"

#include "core/diagnostics.h"
#include "models/json_text.h"

#include <QCoroSignal>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QVariant>
#include <cstdio>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {

// The entry's key inside the service; one token per service.
const QString TokenKey = QStringLiteral("auth_token");
// The members of the entry's text.
constexpr QLatin1StringView UserIdKey{"user_id"};
constexpr QLatin1StringView TokenField{"token"};

// Jobs are deleted on the next event-loop pass rather than inside the slot that resumed us.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};
template <typename JobType>
using JobPtr = std::unique_ptr<JobType, DeleteLater>;

template <typename JobType>
JobPtr<JobType> makeJob(const QString &service)
{
    JobPtr<JobType> job(new JobType(service));
    job->setAutoDelete(false);
    // Plain text in a settings file is exactly what the credential store is for avoiding.
    job->setInsecureFallback(false);
    job->setKey(TokenKey);
    return job;
}

// Waits for the job; the job's error code afterwards tells how it went.
QCoro::Task<> run(QKeychain::Job *job)
{
    job->start(); // the work begins on a later event-loop pass, after we are waiting
    co_await qCoro(job, &QKeychain::Job::finished);
}

QString describe(const QKeychain::Job &job)
{
    return QStringLiteral("error %1: %2").arg(int(job.error())).arg(job.errorString());
}

// The entry's text: {"user_id":N,"token":"..."}, so the token and its account are written and
// replaced as one.
QString encode(const TokenStore::Entry &entry)
{
    JsonText::ObjectWriter writer;
    if (entry.userId)
        writer.addInteger(UserIdKey, *entry.userId);
    writer.addText(TokenField, entry.token);
    return QString::fromUtf8(writer.toJson());
}

// Reads what encode() wrote. Any other text (an older client's bare token, a damaged entry)
// gives an entry of no known account that holds no token to send.
TokenStore::Entry decode(const QString &text)
{
    TokenStore::Entry entry;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return entry;
    const QJsonObject object = document.object();
    const QJsonValue token = object.value(TokenField);
    if (token.isString())
        entry.token = token.toString();
    // Only an integer literal, as encode() writes it.
    const QVariant userId = object.value(UserIdKey).toVariant();
    if (userId.typeId() == QMetaType::LongLong)
        entry.userId = userId.toLongLong();
    return entry;
}

} // namespace

TokenStore::TokenStore(QString service, Backend backend, QObject *parent)
    : QObject(parent), m_service(std::move(service)), m_backend(backend)
{}

QCoro::Task<std::optional<TokenStore::Entry>> TokenStore::readEntry()
{
    // Returned as a copy: QCoro 0.8 moves from an lvalue given to co_return, which would
    // empty the member.
    if (m_backend == Backend::MemoryOnly)
        co_return std::optional<Entry>(m_memoryEntry);

    QPointer<TokenStore> self(this);
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service);
    co_await run(job.get());
    if (!self)
        co_return std::nullopt;

    switch (job->error()) {
    case QKeychain::NoError:
        co_return decode(job->textData());
    case QKeychain::EntryNotFound:
        co_return std::nullopt;
    default:
        fallBackToMemory(describe(*job));
        co_return std::optional<Entry>(m_memoryEntry);
    }
}

QCoro::Task<std::optional<QString>> TokenStore::read()
{
    const std::optional<Entry> entry = co_await readEntry();
    if (!entry || entry->token.isEmpty())
        co_return std::nullopt;
    co_return entry->token;
}

QCoro::Task<bool> TokenStore::write(qint64 userId, QString token)
{
    return writeEntry(Entry{userId, std::move(token)});
}

QCoro::Task<bool> TokenStore::write(QString token)
{
    return writeEntry(Entry{std::nullopt, std::move(token)});
}

QCoro::Task<bool> TokenStore::writeEntry(Entry entry)
{
    if (m_backend == Backend::MemoryOnly) {
        m_memoryEntry = std::move(entry);
        co_return true;
    }

    QPointer<TokenStore> self(this);
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service);
    job->setTextData(encode(entry));
    co_await run(job.get());
    if (!self)
        co_return false;
    if (job->error() == QKeychain::NoError)
        co_return true;

    const QString why = describe(*job);
    // An earlier session's entry must not stay behind as if it were current. Best effort: the
    // store that refused the write may refuse this too, and then the account id in that entry
    // still keeps it from being restored for anyone else.
    co_await removeFromKeychain();
    if (!self)
        co_return false;
    fallBackToMemory(why);
    m_memoryEntry = std::move(entry);
    co_return true;
}

QCoro::Task<> TokenStore::remove()
{
    m_memoryEntry.reset();
    if (m_backend == Backend::MemoryOnly)
        co_return;

    QPointer<TokenStore> self(this);
    const std::optional<QString> failure = co_await removeFromKeychain();
    if (self && failure)
        fallBackToMemory(*failure);
}

QCoro::Task<std::optional<QString>> TokenStore::removeFromKeychain()
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service);
    co_await run(job.get());
    const auto error = job->error();
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        co_return describe(*job);
    co_return std::nullopt;
}

void TokenStore::fallBackToMemory(const QString &why)
{
    if (m_backend == Backend::MemoryOnly)
        return;
    m_backend = Backend::MemoryOnly;
    diagnostic(QStringLiteral("Credential store unavailable (%1); the session token is kept "
                              "in memory for this run only")
                   .arg(why));
}
