/*
 * Settles the service's address and extra certificates, then derives the website's addresses from
 * them. The environment is read first, and its result passes through the same checking constructor
 * as a directly given address, so an ApiConfig that was constructed began with an https root.
 */
#include "api_config.h"

#include "core/app_exception.h"
#include "services/tls_library.h"

#include <QFile>

using namespace Qt::StringLiterals;

#ifndef VELMORA_API_BASE_DEFAULT
#error "VELMORA_API_BASE_DEFAULT must name the service's API root"
#endif

ApiConfig::ApiConfig(QUrl base, QList<QSslCertificate> extraCaCertificates)
    : base(std::move(base)), extraCaCertificates(std::move(extraCaCertificates))
{
    // Only https: the token and the password travel in these requests.
    if (!this->base.isValid() || this->base.isRelative() || this->base.host().isEmpty() ||
        this->base.scheme().compare("https"_L1, Qt::CaseInsensitive) != 0 ||
        this->base.hasQuery() || this->base.hasFragment() || !this->base.userInfo().isEmpty()) {
        // User name and password are left out of the message, since it may be shown or logged.
        throw AppException(u"The service address must be an https:// address: %1"_s.arg(
            this->base.toDisplayString(QUrl::RemoveUserInfo)));
    }
    // Request paths are appended to this one and start with a slash: "/vpn-api/api//" becomes
    // "/vpn-api/api", and "/" becomes empty.
    QString path = this->base.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    this->base.setPath(path);
}

ApiConfig ApiConfig::fromEnvironment()
{
    QString base = qEnvironmentVariable("VELMORA_API_BASE");
    // A variable that is set but empty counts as not set.
    if (base.isEmpty())
        base = QString::fromUtf8(VELMORA_API_BASE_DEFAULT);

    QList<QSslCertificate> extra;
    const QString caFile = qEnvironmentVariable("VELMORA_CA_FILE");
    if (!caFile.isEmpty()) {
        TlsLibrary::keepStateUntilExit(); // before the certificates load the TLS library
        QFile file(caFile);
        if (!file.open(QIODevice::ReadOnly))
            throw AppException(u"Cannot read the CA file %1: %2"_s.arg(caFile, file.errorString()));
        extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (extra.isEmpty())
            throw AppException(u"No PEM certificate in the CA file %1"_s.arg(caFile));
    }
    // StrictMode leaves a malformed address invalid instead of repairing it, so the constructor
    // rejects it.
    return ApiConfig(QUrl(base, QUrl::StrictMode), std::move(extra));
}

QUrl ApiConfig::websiteUrl() const
{
    QUrl url;
    url.setScheme(u"https"_s);
    url.setHost(base.host());
    url.setPort(base.port());
    url.setPath(u"/"_s);
    return url;
}

QUrl ApiConfig::subscribeUrl() const
{
    QUrl url = websiteUrl();
    url.setPath(u"/subscribe.html"_s);
    return url;
}
