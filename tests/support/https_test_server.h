#pragma once

#include "services/api_config.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QHttpServerResponder;
class QTcpSocket;

// One scripted answer of HttpsTestServer.
struct TestReply {
    enum class Mode {
        Answer, // send status, headers and body (after delay)
        Stall,  // never answer; the connection stays open until the client gives up
        Close,  // drop the connection without answering
        Hold,   // keep the answer until releaseHeld() (or the client gives up)
    };

    int status = 200;
    QByteArray body;
    // The Content-Type header; std::nullopt sends none.
    std::optional<QByteArray> contentType = QByteArrayLiteral("application/json");
    // Further headers, e.g. Location for a redirect.
    QList<QPair<QByteArray, QByteArray>> headers;
    // Wait this long before answering.
    std::chrono::milliseconds delay{0};
    Mode mode = Mode::Answer;

    // body as application/json (without a charset).
    static TestReply json(QByteArray body, int status = 200);
    // body with the given Content-Type header, or none.
    static TestReply withContentType(QByteArray body, std::optional<QByteArray> contentType,
                                     int status = 200);
    static TestReply stall();
    static TestReply close();
    // answer, sent only when the test calls HttpsTestServer::releaseHeld().
    static TestReply held(TestReply answer);
};

// A request as the server received it.
struct RecordedRequest {
    QByteArray method; // "GET", "POST", ...
    QString path;      // relative to the API root, e.g. "/servers.php"
    QString query;     // e.g. "id=17", empty when none
    QString target;    // path and query as sent, e.g. "/vpn-api/api/servers.php?id=17"
    QList<QPair<QByteArray, QByteArray>> headers; // in the order received
    QByteArray body;

    // Header names compare case-insensitively.
    bool hasHeader(QByteArrayView name) const;
    QByteArray header(QByteArrayView name) const;
};

// A scripted HTTPS server on 127.0.0.1 for client tests, serving a certificate for
// "localhost" and 127.0.0.1 signed by the test CA (TestCertificates).
//
//     HttpsTestServer server;
//     server.setReply("POST", "/auth/login.php", TestReply::json(R"({"success":true,...})"));
//     ApiService api(server.apiConfig(), tokens);           // trusts the test CA
//     ... drive api ...
//     QCOMPARE(server.requests().size(), 1);
//     QVERIFY(!server.requests().first().hasHeader("X-Auth-Token"));
//
// Tests wait on requests, not on the clock: waitForRequests() / waitForRequestsTo() (or the
// requestReceived() signal) until the client has asked, and TestReply::held() with
// waitForHeldAnswers() and releaseHeld() to keep an answer back for exactly as long as the
// test needs.
//
// Routes are a method plus a path relative to the API root ("/vpn-api/api"); the query does
// not take part in matching. A request without a route gets 404 with a failure envelope.
// Every request is recorded, whatever its answer.
class HttpsTestServer final : public QAbstractHttpServer {
    Q_OBJECT

public:
    using Handler = std::function<TestReply(const RecordedRequest &)>;

    static constexpr QLatin1StringView ApiRoot{"/vpn-api/api"};

    // Listens on 127.0.0.1 at a free port; check isListening().
    explicit HttpsTestServer(QObject *parent = nullptr);
    ~HttpsTestServer() override;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // https://127.0.0.1:<port>/vpn-api/api
    QUrl apiBase() const;
    // apiBase() with the test CA as an extra trusted certificate.
    ApiConfig apiConfig() const;
    static QSslCertificate caCertificate();

    // The same answer for every request to method + path, until replaced.
    void setReply(const QByteArray &method, const QString &path, TestReply reply);
    // An answer computed per request (counters, sequences, checks on the body).
    void setHandler(const QByteArray &method, const QString &path, Handler handler);
    void clearRoutes();

    const QList<RecordedRequest> &requests() const { return m_requests; }
    QList<RecordedRequest> requestsTo(const QByteArray &method, const QString &path) const;
    void clearRequests() { m_requests.clear(); }
    // Answers given a delay that are not sent yet.
    int delayedAnswers() const { return m_delayed; }
    // Answers kept by TestReply::held() that are not sent yet (the client may have gone).
    int heldAnswers() const { return int(m_heldAnswers.size()); }
    // Sends the held answers, oldest first (just the oldest with onlyFirst).
    void releaseHeld(bool onlyFirst = false);
    // Spins the event loop until count requests have arrived in all (to method + path with
    // waitForRequestsTo), or timeout passed; true when they did. The limit is only there so
    // that a broken client fails the test instead of hanging it: keep it generous.
    bool waitForRequests(qsizetype count, std::chrono::milliseconds timeout = DefaultWaitLimit);
    bool waitForRequestsTo(const QByteArray &method, const QString &path, qsizetype count,
                           std::chrono::milliseconds timeout = DefaultWaitLimit);
    // The same for answers kept by TestReply::held(): count requests are waiting for
    // releaseHeld().
    bool waitForHeldAnswers(int count, std::chrono::milliseconds timeout = DefaultWaitLimit);

    static constexpr std::chrono::milliseconds DefaultWaitLimit{10000};

signals:
    // After the request is recorded, before it is answered.
    void requestReceived();

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Held {
        QPointer<QTcpSocket> socket;
        std::unique_ptr<QHttpServerResponder> responder;
    };

    void answerLater(quint64 id, TestReply reply);

    quint16 m_port = 0;
    std::map<QByteArray, Handler> m_routes; // key: "METHOD path"
    QList<RecordedRequest> m_requests;
    std::map<quint64, Held> m_held; // answers that wait (delay or stall)
    quint64 m_nextHeld = 0;
    int m_delayed = 0;
    std::map<quint64, TestReply> m_heldAnswers; // by id in m_held, for releaseHeld()
};
