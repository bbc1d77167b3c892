/*
 * Records each request, looks up a scripted reply by method and path, and sends, delays, keeps or
 * drops that reply. handleRequest() is the hub: a reply due at once is written there, while one
 * that must wait leaves its responder in m_held under a fresh id. From there a timer set by
 * answerLater() finishes a delayed reply and releaseHeld() a held one, whereas a stalled one just
 * keeps its entry. The maps and the request list have no locking, so use the server from its own
 * thread; the waiting methods spin the event loop there, which lets requests in.
 */
#include "https_test_server.h"

#include "test_certificates.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

// Upper-cases the method, so a route set for "post" is found by a recorded "POST"; the path stays
// case-sensitive.
QByteArray routeKey(const QByteArray &method, const QString &path)
{
    return method.toUpper() + ' ' + path.toUtf8();
}

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

RecordedRequest record(const QHttpServerRequest &request)
{
    RecordedRequest recorded;
    recorded.method = methodName(request.method());
    const QUrl url = request.url();
    const QString fullPath = url.path();
    // A path outside the API root is kept whole, so a test can still route it by its full path.
    recorded.path = fullPath.startsWith(HttpsTestServer::ApiRoot)
                        ? fullPath.mid(HttpsTestServer::ApiRoot.size())
                        : fullPath;
    recorded.query = url.query(QUrl::FullyEncoded);
    // Still percent-encoded, unlike path, which is decoded for matching routes.
    recorded.target = url.path(QUrl::FullyEncoded);
    if (!recorded.query.isEmpty())
        recorded.target += u'?' + recorded.query;
    recorded.headers = request.headers();
    recorded.body = request.body();
    return recorded;
}

void writeReply(QHttpServerResponder &responder, const TestReply &reply)
{
    responder.writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
    if (reply.contentType)
        responder.writeHeader("Content-Type", *reply.contentType);
    for (const auto &[name, value] : reply.headers)
        responder.writeHeader(name, value);
    // Tells the client where the body ends without closing the connection; an empty body gives 0.
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
}

// The socket is also the timer's context, so nothing runs if it is deleted first. abort() closes
// at once and discards unsent data.
void dropConnection(QTcpSocket *socket)
{
    // Later, so that the server is done with the request before its socket goes.
    QTimer::singleShot(0, socket, [socket] { socket->abort(); });
}

} // namespace

TestReply TestReply::json(QByteArray body, int status)
{
    TestReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

TestReply TestReply::withContentType(QByteArray body, std::optional<QByteArray> contentType,
                                     int status)
{
    TestReply reply = json(std::move(body), status);
    reply.contentType = std::move(contentType);
    return reply;
}

TestReply TestReply::stall()
{
    TestReply reply;
    reply.mode = Mode::Stall;
    return reply;
}

TestReply TestReply::close()
{
    TestReply reply;
    reply.mode = Mode::Close;
    return reply;
}

// Only the mode changes: status, headers and body go out as given, but a delay in answer has no
// effect, since releaseHeld() does not look at it.
TestReply TestReply::held(TestReply answer)
{
    answer.mode = Mode::Hold;
    return answer;
}

bool RecordedRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Gives the first match when a name repeats. A missing header and an empty one both come back
// empty; hasHeader() tells them apart.
QByteArray RecordedRequest::header(QByteArrayView name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

HttpsTestServer::HttpsTestServer(QObject *parent) : QAbstractHttpServer(parent)
{
    const TestCertificates &certificates = TestCertificates::instance();
    // Must come before listen(), which takes up the TLS setup. Port 0 lets the system choose a
    // free port, and a failed listen() returns 0, which isListening() relies on.
    sslSetup(certificates.server, certificates.serverKey);
    m_port = listen(QHostAddress::LocalHost, 0);
}

HttpsTestServer::~HttpsTestServer() = default;

QUrl HttpsTestServer::apiBase() const
{
    // The literal IPv4 address the server is bound to, so that no name lookup can lead the client
    // to ::1.
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(ApiRoot));
}

ApiConfig HttpsTestServer::apiConfig() const
{
    return ApiConfig(apiBase(), {caCertificate()});
}

QSslCertificate HttpsTestServer::caCertificate()
{
    return TestCertificates::instance().ca;
}

void HttpsTestServer::setReply(const QByteArray &method, const QString &path, TestReply reply)
{
    m_routes[routeKey(method, path)] = [reply](const RecordedRequest &) { return reply; };
}

// The handler runs before its request is added to requests(). It must not replace or clear its own
// route while running, as that would destroy the function being called.
void HttpsTestServer::setHandler(const QByteArray &method, const QString &path, Handler handler)
{
    m_routes[routeKey(method, path)] = std::move(handler);
}

void HttpsTestServer::clearRoutes()
{
    m_routes.clear();
}

QList<RecordedRequest> HttpsTestServer::requestsTo(const QByteArray &method,
                                                   const QString &path) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : m_requests) {
        if (request.method == method.toUpper() && request.path == path)
            matching.append(request);
    }
    return matching;
}

// Counts what is already recorded since the last clearRequests(): with two requests there, a count
// of 2 returns at once and 3 waits for one more.
bool HttpsTestServer::waitForRequests(qsizetype count, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor([&] { return m_requests.size() >= count; }, int(timeout.count()));
}

bool HttpsTestServer::waitForRequestsTo(const QByteArray &method, const QString &path,
                                        qsizetype count, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor([&] { return requestsTo(method, path).size() >= count; },
                           int(timeout.count()));
}

bool HttpsTestServer::waitForHeldAnswers(int count, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor([&] { return heldAnswers() >= count; }, int(timeout.count()));
}

// Returning true tells the base class that the request is taken care of, even when no answer will
// be sent.
bool HttpsTestServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    RecordedRequest recorded = record(request);
    const auto route = m_routes.find(routeKey(recorded.method, recorded.path));
    TestReply reply;
    if (route == m_routes.end()) {
        reply =
            TestReply::json(QByteArrayLiteral("{\"success\":false,\"message\":\"No route\"}"), 404);
    } else {
        reply = route->second(recorded);
    }
    // Only after the lookup and the handler, which still need recorded; the move empties it.
    m_requests.append(std::move(recorded));
    emit requestReceived();

    if (reply.mode == TestReply::Mode::Close) {
        dropConnection(socket);
        return true;
    }
    QHttpServerResponder responder = makeResponder(request, socket);
    // A delay of zero or less skips the timer. Delays count only in Answer mode.
    if (reply.mode == TestReply::Mode::Answer && reply.delay.count() <= 0) {
        writeReply(responder, reply);
        return true;
    }
    // The responder only needs the socket, so it can be kept past this call; the socket
    // is checked before it is used, since the client may hang up first.
    const quint64 id = m_nextHeld++;
    // Ids only grow, so the maps' key order is the order of arrival. A stalled reply matches
    // neither branch below, and its entry stays until the server is destroyed.
    m_held.emplace(id, Held{socket, std::make_unique<QHttpServerResponder>(std::move(responder))});
    if (reply.mode == TestReply::Mode::Answer)
        answerLater(id, std::move(reply));
    else if (reply.mode == TestReply::Mode::Hold)
        m_heldAnswers.emplace(id, std::move(reply));
    return true;
}

// Takes the lowest id first: with 3 and 5 held, onlyFirst answers 3 and leaves 5. An answer whose
// client has gone is discarded unsent, and still counts as that one.
void HttpsTestServer::releaseHeld(bool onlyFirst)
{
    while (!m_heldAnswers.empty()) {
        const auto answer = m_heldAnswers.begin();
        const auto held = m_held.find(answer->first);
        if (held != m_held.end()) {
            if (held->second.socket && held->second.socket->isOpen())
                writeReply(*held->second.responder, answer->second);
            m_held.erase(held);
        }
        m_heldAnswers.erase(answer);
        if (onlyFirst)
            break;
    }
}

void HttpsTestServer::answerLater(quint64 id, TestReply reply)
{
    ++m_delayed;
    // With the server as context, the timer dies with it. The count drops when the delay ends,
    // whether or not the client is still there to be answered.
    QTimer::singleShot(reply.delay, this, [this, id, reply] {
        --m_delayed;
        const auto held = m_held.find(id);
        if (held == m_held.end())
            return;
        if (held->second.socket && held->second.socket->isOpen())
            writeReply(*held->second.responder, reply);
        m_held.erase(held);
    });
}

void HttpsTestServer::missingHandler(const QHttpServerRequest &, QTcpSocket *)
{
    // handleRequest() answers every request.
}
