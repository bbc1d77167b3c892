/*
 * Builds the printed form of failures and takes its prefix off again.
 */
#include "app_exception.h"

// m_message must stay declared before m_what, whose initialiser reads it through toString().
// Keeping the UTF-8 bytes lets what() return a pointer that lasts as long as the exception.
AppException::AppException(QString message)
    : m_message(std::move(message)), m_what(toString().toUtf8())
{}

QString exceptionText(const std::exception &e)
{
    if (const auto *app = dynamic_cast<const AppException *>(&e))
        return app->toString();
    return QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
}

QString stripExceptionPrefix(QString text)
{
    return text.remove(QStringLiteral("Exception: "));
}
