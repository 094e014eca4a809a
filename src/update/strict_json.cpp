/*
 * Checks a reply against the JSON grammar before Qt parses it, so that Qt's lenient parser sees
 * only text that has already passed. parse_strict_json validates the UTF-8, lets Checker walk the
 * bytes, and then takes the value itself from QJsonDocument. The Checker methods share one
 * position, i_, which only moves forward; a failed rule may leave it midway, and the failure then
 * ends the whole check. On the way Checker collects the digits that a double would lose.
 */
#include "update/strict_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

constexpr int kMaxDepth = 512;

bool is_strict_utf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const std::size_t n = static_cast<std::size_t>(bytes.size());
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        std::size_t len;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            len = 2;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the body is refused before its missing bytes are read.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends
            // as 0x20AC.
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin is indexed by the sequence length: C0 80 decodes to 0, below the two-byte minimum
        // of 0x80, and is refused.
        if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += len;
    }
    return true;
}

// A recursive-descent check of the grammar; it builds nothing but the digits of long integers.
class Checker {
public:
    explicit Checker(const QByteArray& text) : s_(text.constData()), n_(text.size()) {}

    bool whole_text(QHash<double, QString>& long_integers) {
        skip_blanks();
        if (!value(0)) return false;
        skip_blanks();
        // Text left over is an error. This also catches "01": number() takes the "0" and leaves
        // the "1".
        if (i_ != n_) return false;
        long_integers = long_integers_;
        // Two different numbers behind one double cannot be told apart later, so neither keeps its
        // digits.
        for (double shared : shared_) long_integers.remove(shared);
        return true;
    }

private:
    // The '\0' given at the end starts no token, so the rules fail there without an end check of
    // their own.
    char peek() const { return i_ < n_ ? s_[i_] : '\0'; }
    bool take(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    void skip_blanks() {
        while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    bool word(const char* w) {
        for (; *w != '\0'; ++w) {
            if (!take(*w)) return false;
        }
        return true;
    }
    bool digits() {
        const qsizetype from = i_;
        while (i_ < n_ && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
        return i_ > from;
    }

    bool value(int depth) {
        // The outermost value has depth 0 and each array or object adds one. The limit also bounds
        // the recursion, and with it the stack that a reply can use.
        if (depth > kMaxDepth) return false;
        switch (peek()) {
            case '{':
                return object(depth);
            case '[':
                return array(depth);
            case '"':
                return string();
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                return number();
        }
    }

    bool object(int depth) {
        take('{');
        skip_blanks();
        if (take('}')) return true;
        do {
            skip_blanks();
            // A comma leads back here and a key must follow, so the trailing comma in {"a":1,}
            // fails.
            if (!string()) return false;
            skip_blanks();
            if (!take(':')) return false;
            skip_blanks();
            if (!value(depth + 1)) return false;
            skip_blanks();
        } while (take(','));
        return take('}');
    }

    bool array(int depth) {
        take('[');
        skip_blanks();
        if (take(']')) return true;
        do {
            skip_blanks();
            if (!value(depth + 1)) return false;
            skip_blanks();
        } while (take(','));
        return take(']');
    }

    bool string() {
        if (!take('"')) return false;
        while (i_ < n_) {
            const unsigned char c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            // Bytes from 0x80 up pass as they are, since is_strict_utf8 has already checked them.
            if (c != '\\') continue;
            if (i_ >= n_) return false;
            const char e = s_[i_++];
            if (e == 'u') {
                for (int k = 0; k < 4; ++k) {
                    if (i_ >= n_ || !std::isxdigit(static_cast<unsigned char>(s_[i_++])))
                        return false;
                }
            } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
                return false;
            }
        }
        return false;
    }

    bool number() {
        const qsizetype from = i_;
        take('-');
        // A leading zero stands alone; other numbers need at least one digit, so "-" and ".5"
        // fail.
        if (!take('0') && !digits()) return false;
        bool whole = true;
        if (take('.')) {
            whole = false;
            if (!digits()) return false;
        }
        if (take('e') || take('E')) {
            whole = false;
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        // A fraction or an exponent makes the number a double anyway, so only plain integers are
        // noted.
        if (whole) note_integer(std::string(s_ + from, static_cast<std::size_t>(i_ - from)));
        return true;
    }

    // Qt keeps whole numbers that fit 64 bits exactly; the rest become doubles.
    void note_integer(const std::string& literal) {
        // Cleared first, because strtoll sets errno on overflow but does not reset it on success.
        // 9223372036854775807 still fits; 9223372036854775808 gives ERANGE and is recorded.
        errno = 0;
        std::strtoll(literal.c_str(), nullptr, 10);
        if (errno != ERANGE) return;
        const double key = std::strtod(literal.c_str(), nullptr);
        // 9223372036854775808 and 9223372036854775809 become the same double, so the key is marked
        // as shared. The same digits seen twice are no conflict.
        if (long_integers_.contains(key) &&
            long_integers_.value(key) != QLatin1String(literal.c_str())) {
            shared_.insert(key);
        }
        long_integers_.insert(key, QString::fromLatin1(literal.c_str()));
    }

    const char* s_;
    qsizetype n_;
    qsizetype i_ = 0;
    QHash<double, QString> long_integers_;
    QSet<double> shared_;
};

}  // namespace

std::optional<StrictJson> parse_strict_json(const QByteArray& body) {
    if (body.startsWith("\xEF\xBB\xBF") || !is_strict_utf8(body)) return std::nullopt;
    StrictJson out;
    if (!Checker(body).whole_text(out.long_integers)) return std::nullopt;
    // Qt's parser takes only arrays and objects at the top, so the value is parsed inside one.
    QJsonParseError error{};
    // The checker has proved that the body is exactly one value, so the brackets give an array of
    // one element; a body such as "1,2" has already been refused.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
        return std::nullopt;
    }
    out.value = doc.array().at(0);
    return out;
}
