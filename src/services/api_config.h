#pragma once

// Layer velmora_services (services, storage): may use core, models and l10n.

#include <QList>
#include <QSslCertificate>
#include <QUrl>
#include <chrono>

// Where the service is and which extra certificate authority to trust for it.
struct ApiConfig {
    // Build setting VELMORA_API_BASE, overridden by the environment variable of the same
    // name; extra CA certificates from the PEM file named by VELMORA_CA_FILE.
    // Throws AppException when the address is not https or the CA file cannot be read.
    [[nodiscard]] static ApiConfig fromEnvironment();

    // Throws AppException unless base is an absolute https address.
    explicit ApiConfig(QUrl base, QList<QSslCertificate> extraCaCertificates = {});

    QUrl base;                                  // .../vpn-api/api, no trailing slash
    QList<QSslCertificate> extraCaCertificates; // trusted in addition to the system's

    QUrl websiteUrl() const;   // https://<host>/
    QUrl subscribeUrl() const; // https://<host>/subscribe.html
};

// Per-operation time-outs; tests shorten them.
struct ApiTimeouts {
    std::chrono::milliseconds login{10000};
    std::chrono::milliseconds registration{10000};
    std::chrono::milliseconds forgotPassword{10000};
    std::chrono::milliseconds logout{5000};
    std::chrono::milliseconds userStatus{10000};
    std::chrono::milliseconds servers{15000};
    std::chrono::milliseconds serverDetail{10000};
    std::chrono::milliseconds usageReport{10000};
};
