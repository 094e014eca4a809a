#pragma once

// Reads a reply body as JSON by the strict grammar only. Qt's parser is lenient: it takes raw
// line feeds, tabs and control characters inside strings, unknown escapes and numbers such as
// "1." or ".5", and it turns whole numbers beyond 64 bits into doubles that lose their digits.

#include <optional>

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QString>

struct StrictJson {
    QJsonValue value;
    // The digits of each whole number too large for a 64-bit integer, keyed by the double that
    // `value` holds for it; left out when two such numbers share one double.
    QHash<double, QString> long_integers;
};

// The one JSON value of `body`, or none when the body is not strict UTF-8 JSON (RFC 8259): a
// byte-order mark, a raw control character in a string, an unknown escape, a loose number,
// anything after the value, or nesting deeper than 512 levels.
std::optional<StrictJson> parse_strict_json(const QByteArray& body);
