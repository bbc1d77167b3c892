#include "token_store.h"

#include "core/diagnostics.h"

#include <QCoroSignal>
#include <QPointer>
#include <cstdio>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {

// The entry's key inside the service; one token per service.
const QString TokenKey = QStringLiteral("auth_token");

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

} // namespace

TokenStore::TokenStore(QString service, Backend backend, QObject *parent)
    : QObject(parent), m_service(std::move(service)), m_backend(backend)
{}

QCoro::Task<std::optional<QString>> TokenStore::read()
{
    // Returned as a copy: QCoro 0.8 moves from an lvalue given to co_return, which would
    // empty the member.
    if (m_backend == Backend::MemoryOnly)
        co_return std::optional<QString>(m_memoryToken);

    QPointer<TokenStore> self(this);
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service);
    co_await run(job.get());
    if (!self)
        co_return std::nullopt;

    switch (job->error()) {
    case QKeychain::NoError:
        co_return job->textData();
    case QKeychain::EntryNotFound:
        co_return std::nullopt;
    default:
        fallBackToMemory(describe(*job));
        co_return std::optional<QString>(m_memoryToken);
    }
}

QCoro::Task<bool> TokenStore::write(QString token)
{
    if (m_backend == Backend::MemoryOnly) {
        m_memoryToken = std::move(token);
        co_return true;
    }

    QPointer<TokenStore> self(this);
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service);
    job->setTextData(token);
    co_await run(job.get());
    if (!self)
        co_return false;

    if (job->error() == QKeychain::NoError)
        co_return true;
    fallBackToMemory(describe(*job));
    m_memoryToken = std::move(token);
    co_return true;
}

QCoro::Task<> TokenStore::remove()
{
    m_memoryToken.reset();
    if (m_backend == Backend::MemoryOnly)
        co_return;

    QPointer<TokenStore> self(this);
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service);
    co_await run(job.get());
    if (!self)
        co_return;

    const auto error = job->error();
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        fallBackToMemory(describe(*job));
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
