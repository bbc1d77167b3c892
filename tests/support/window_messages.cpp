/*
 * Sorts warnings and critical messages while a test runs: those a declared pattern matches are
 * counted, the others are kept as failures. A Qt message handler fills two shared lists under one
 * mutex, then passes the message on to the handler it replaced. The check takes both lists away
 * and judges them, so a pattern holds only until the next check.
 */
#include "window_messages.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

struct Expected {
    QRegularExpression pattern;
    bool required = true;
    int seen = 0;
};

// Messages can come from Qt's own threads (the QML type loader, image readers).
QMutex g_mutex;
QtMessageHandler g_previous = nullptr;
bool g_installed = false;
QList<QString> g_unexpected;
QList<Expected> g_expected;

void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        QMutexLocker lock(&g_mutex);
        bool expected = false;
        // The first matching pattern takes the message. Of two equal required patterns the second
        // stays at 0 and fails the check, however often the message comes.
        for (Expected &expectation : g_expected) {
            if (expectation.pattern.match(message).hasMatch()) {
                ++expectation.seen;
                expected = true;
                break;
            }
        }
        if (!expected) {
            const QString category = QString::fromLatin1(context.category ? context.category : "");
            const bool named = !category.isEmpty() && category != "default"_L1;
            g_unexpected.append(named ? u'[' + category + "] "_L1 + message : message);
        }
    }
    // The mutex is free again here, so slow printing holds up no other thread's message.
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

namespace WindowMessages {

void install()
{
    QMutexLocker lock(&g_mutex);
    if (g_installed)
        return;
    g_installed = true;
    g_previous = qInstallMessageHandler(record);
}

void expect(const QRegularExpression &pattern, Expectation kind)
{
    QMutexLocker lock(&g_mutex);
    g_expected.append({pattern, kind == Expectation::Required, 0});
}

bool check()
{
    QList<QString> unexpected;
    QList<Expected> expected;
    {
        // Both lists are taken in one step; a message logged from here on counts for the next
        // check.
        QMutexLocker lock(&g_mutex);
        unexpected.swap(g_unexpected);
        expected.swap(g_expected);
    }
    QString failures;
    for (const QString &message : std::as_const(unexpected))
        failures += u"\n  unexpected message: "_s + message;
    for (const Expected &expectation : std::as_const(expected)) {
        if (expectation.required && expectation.seen == 0)
            failures += u"\n  expected message did not come: "_s + expectation.pattern.pattern();
    }
    if (failures.isEmpty())
        return true;
    QTest::qFail(qPrintable(u"Warnings while the window ran:"_s + failures), __FILE__, __LINE__);
    return false;
}

} // namespace WindowMessages
