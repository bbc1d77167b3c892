#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// The little the transport reads of a request before the HTTP server does: where the head
// ends and how long the body says it is, so an oversized body is refused before it is read.
namespace backend::http {

struct BodyFraming {
    enum class Kind {
        None,    // no body
        Length,  // Content-Length bytes
        Chunked, // chunked transfer coding: the length shows only at its end
        Invalid, // contradicting or unreadable framing headers
    };
    Kind kind = Kind::None;
    qint64 length = 0; // for Length
};

// Bytes of the head at the start of `bytes`, blank lines before the request line and the
// empty line that ends it included; -1 while the head is not complete.
qsizetype headLength(QByteArrayView bytes);

// The body framing a complete head declares.
BodyFraming bodyFraming(QByteArrayView head);

} // namespace backend::http
