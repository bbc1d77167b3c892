#pragma once

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <QUtf8StringView>
#include <memory>

// Strict decoding of the JSON text that comes from outside (backend replies, the stored
// server). RapidJSON does the parsing; only json_reader.cpp includes it.
//
// The whole text must be one JSON value with nothing after it: UTF-8 that is valid, strings
// without lone surrogate escapes, no NaN, comments or trailing commas, at most MaxDepth levels
// of arrays and objects. Numbers keep the distinction the records need and QJsonValue loses
// (it stores 12.0 as the integer 12): an integer literal within the range of qint64 is an
// Integer; a fraction, an exponent or an integer beyond that range is a Number.
//
//     const JsonReader json(body);
//     if (!json.ok())
//         throw AppException(json.error());
//     const JsonReader::Value data = json.root().member("data"_L1);
//
// Values point into the reader: they are valid while it lives.
class JsonReader final {
public:
    class Value;
    class ArrayReceiver;

    static constexpr int MaxDepth = 1024;
    // The parser reads up to this many bytes past the text's end (it scans 16 at a time).
    static constexpr qsizetype ScanPadding = 16;

    // Parses utf8 at once, keeping a copy of what it needs; check ok().
    explicit JsonReader(QByteArrayView utf8);
    // The same, taking the text over: it is parsed where it lies, without a copy, when no
    // other QByteArray shares it and it has room for ScanPadding more bytes (reserve() them).
    explicit JsonReader(QByteArray &&utf8);
    // The same, except that the array standing as the root object's member key is not kept
    // (root().member(key) is an empty array): each of its elements goes to receiver while it
    // is read, so a reply with thousands of servers never exists as one tree.
    // Elements arrive while the text is being read: a fault further on still makes the whole
    // text invalid, so check ok() before using what arrived.
    JsonReader(QByteArrayView utf8, QLatin1StringView key, ArrayReceiver &receiver);
    JsonReader(QByteArray &&utf8, QLatin1StringView key, ArrayReceiver &receiver);
    ~JsonReader();
    JsonReader(JsonReader &&) noexcept;
    JsonReader &operator=(JsonReader &&) noexcept;
    JsonReader(const JsonReader &) = delete;
    JsonReader &operator=(const JsonReader &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    // What is wrong with the text and where, e.g. "Missing a comma or '}' after an object
    // member (at byte 12)"; empty when ok().
    const QString &error() const { return m_error; }
    // The top-level value; Missing unless ok().
    Value root() const;

private:
    struct Parsed;
    struct Stream;
    struct StrictHandler;

    static Value valueOf(const void *node);

    // Parses the first size bytes of m_parsed->text, which is padded already.
    void parse(qsizetype size, QLatin1StringView streamedKey, ArrayReceiver *receiver);

    std::unique_ptr<Parsed> m_parsed;
    QString m_error;
};

// One value inside a JsonReader: a cheap handle, passed by value.
class JsonReader::Value final {
public:
    enum class Kind {
        Missing, // no such member or element
        Null,
        Bool,
        Integer, // an integer literal within the range of qint64
        Number,  // any other number
        Text,
        Array,
        Object,
    };

    Value() = default;

    Kind kind() const;
    bool isObject() const { return kind() == Kind::Object; }
    bool isArray() const { return kind() == Kind::Array; }

    bool toBool() const;          // Bool: the value; otherwise false
    qint64 toInteger() const;     // Integer: the value; otherwise 0
    double toDouble() const;      // Integer or Number: the value; otherwise 0
    QUtf8StringView text() const; // Text: the string as UTF-8; otherwise empty
    QString toString() const;     // text() as a QString
    // Integer or Number in decimal text: integers exactly, other numbers in their shortest
    // form with a fraction or an exponent (12.0 gives "12.0"); otherwise empty.
    QString numberText() const;

    // Everything a plain value holds, read in one go: the kind, and for Bool, Integer,
    // Number or Text what toBool(), toInteger(), toDouble() or text() give.
    struct Scalar {
        Kind kind = Kind::Missing;
        bool flag = false;
        qint64 integer = 0;
        double number = 0;
        QUtf8StringView text;
    };
    Scalar scalar() const;

    // Array: the number of elements; Object: the number of members; otherwise 0.
    qsizetype size() const;
    // Array element i (0 <= i < size()).
    Value at(qsizetype i) const;
    // Object member i (0 <= i < size()), in text order.
    QUtf8StringView keyAt(qsizetype i) const;
    Value valueAt(qsizetype i) const;
    // Object: the value of the member named key, the last one when the key repeats (as
    // QJsonObject keeps it); Missing when there is none or this is not an object.
    Value member(QLatin1StringView key) const;

private:
    friend class JsonReader;
    explicit Value(const void *node) : m_node(node) {}

    const void *m_node = nullptr; // a rapidjson::Value, or null for Missing
};

// Takes the elements of a streamed array (see JsonReader's constructors). Must not throw:
// keep a failure and report it once the reader is done.
class JsonReader::ArrayReceiver {
public:
    virtual ~ArrayReceiver() = default;
    // The array begins; called again when the key repeats (the last array counts, as the
    // last of repeated members does everywhere).
    virtual void arrayStarted() = 0;
    // An element that is an object arrives member by member: objectStarted(), then member()
    // for each of its members in text order (a repeated key comes again), then objectEnded().
    virtual void objectStarted() = 0;
    // One member of that object. The value is valid during this call only; the key, and a
    // text the value holds, stay valid while the reader lives.
    virtual void member(QUtf8StringView key, Value value) = 0;
    virtual void objectEnded() = 0;
    // Any other element (a plain value or an array), whole and valid during this call only.
    virtual void element(Value element) = 0;
    // Once a few elements have arrived: how many the whole array will probably hold, judged
    // from the bytes they took and the bytes left, so that room for them can be made at once.
    // A guess, not a promise: the array may hold fewer or more.
    virtual void expectedSize(qsizetype elements) { Q_UNUSED(elements); }

protected:
    ArrayReceiver() = default;
    ArrayReceiver(const ArrayReceiver &) = default;
    ArrayReceiver &operator=(const ArrayReceiver &) = default;
};
