#pragma once

// Layer velmora_records (core, models, l10n): Qt Core and QCoro, nothing else of the client.

#include <QString>
#include <exception>

// The one failure type of the client: it carries the text a screen shows. Its printed
// form is "Exception: " followed by the message; screens strip that prefix again with
// stripExceptionPrefix().
class AppException final : public std::exception {
public:
    explicit AppException(QString message);

    const QString &message() const noexcept { return m_message; }
    QString toString() const { return QStringLiteral("Exception: ") + m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// The printed form of any failure: AppException prints as above, anything else as
// "Exception: " followed by its what() text.
QString exceptionText(const std::exception &e);

// Removes every occurrence of "Exception: " from a failure's printed form.
QString stripExceptionPrefix(QString text);
