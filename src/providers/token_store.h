#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

// Keeps the session token in the operating system's credential store (Windows Credential
// Manager, the Secret Service on Linux) through QtKeychain. When no credential store answers,
// the token lives in memory for this run only; it is never written anywhere in plain text.
class TokenStore final : public QObject {
    Q_OBJECT

public:
    enum class Backend {
        Keychain,   // the OS credential store, memory when none answers
        MemoryOnly, // this run only (tests that are not about the keychain)
    };

    explicit TokenStore(QString service = QStringLiteral("VelmoraVPN"),
                        Backend backend = Backend::Keychain, QObject *parent = nullptr);

    // The stored token, or std::nullopt when none is stored.
    QCoro::Task<std::optional<QString>> read();
    // True when the token is kept (in the credential store, or in memory after a fallback).
    QCoro::Task<bool> write(QString token);
    QCoro::Task<> remove();

    // False once the credential store failed to answer and the memory fallback took over.
    bool usesKeychain() const { return m_backend == Backend::Keychain; }

private:
    void fallBackToMemory(const QString &why);

    QString m_service;
    Backend m_backend;
    std::optional<QString> m_memoryToken;
};
