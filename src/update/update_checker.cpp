/*
 * Asks the update service whether an update is available and turns its reply into an
 * OptionalUpdateInfo. check_update posts request_body to the host plus UPDATE_PATH and passes a
 * 2xx reply to parse_reply. That reads it as strict JSON, flattens it with _payload and converts
 * each member with flag_value or text_of. Failures do not leave check_update as exceptions but as
 * an empty optional. The test overrides are shared between threads, so they sit behind a mutex and
 * are read as copies.
 */
#include "update/update_checker.h"

#include "platform/http_client.h"
#include "update/strict_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>

#include <cstdio>
#include <mutex>

#ifndef TESSAVO_UPDATE_BASE_URL
#define TESSAVO_UPDATE_BASE_URL "https://updates.kelvanor.example"
#endif

namespace {

// Never destroyed: a check still running at exit may read it.
struct OverrideState {
    std::mutex mutex;
    UpdateChecker::TestOverrides overrides;
};
OverrideState& override_state() {
    // C++ runs this initialisation once, even when several threads get here together.
    static auto* state = new OverrideState;
    return *state;
}

// Returns a copy, so the lock is held only while copying and not during a request. It is released
// on return, which lets check_update call _host, where the lock is taken again.
UpdateChecker::TestOverrides current_overrides() {
    OverrideState& state = override_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.overrides;
}

// JSON text with every character outside ASCII as a \u escape (surrogate pairs beyond the BMP).
QString json_quote(const QString& text) {
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        const ushort u = c.unicode();
        switch (u) {
            case '"': out += QStringLiteral("\\\""); break;
            case '\\': out += QStringLiteral("\\\\"); break;
            case '\n': out += QStringLiteral("\\n"); break;
            case '\r': out += QStringLiteral("\\r"); break;
            case '\t': out += QStringLiteral("\\t"); break;
            case '\b': out += QStringLiteral("\\b"); break;
            case '\f': out += QStringLiteral("\\f"); break;
            default:
                if (u < 0x20 || u > 0x7e) {
                    // A 16-bit value needs four hex digits, so the escape takes six characters and
                    // the closing zero a seventh.
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", u);
                    out += QLatin1String(buf);
                } else {
                    out += c;
                }
        }
    }
    return out + QLatin1Char('"');
}

// The service's flags: a text is true only as "true", "1" or "yes" in any letter case; other
// kinds by their JSON truth.
bool flag_value(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Bool: return v.toBool();
        case QJsonValue::Double: return v.toDouble() != 0.0;
        case QJsonValue::String: {
            // Blanks are not trimmed and other numbers do not count: " true" and "2" are both
            // false.
            const QString lower = v.toString().toLower();
            return lower == QLatin1String("true") || lower == QLatin1String("1") ||
                   lower == QLatin1String("yes");
        }
        case QJsonValue::Array: return !v.toArray().isEmpty();
        case QJsonValue::Object: return !v.toObject().isEmpty();
        // JSON null and a member that is absent (Undefined) both end here.
        default: return false;
    }
}

// A text as it stands; other kinds in their JSON form (whole numbers as their digits, also those
// beyond 64 bits that the value holds as doubles).
QString text_of(const QJsonValue& v, const QHash<double, QString>& long_integers) {
    switch (v.type()) {
        case QJsonValue::String: return v.toString();
        case QJsonValue::Double:
            // The map is asked first, because the double alone cannot give back digits such as
            // those of 9223372036854775809. A number that is not in the map takes Qt's own text.
            return long_integers.value(v.toDouble(), v.toVariant().toString());
        case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        default: return QStringLiteral("null");
    }
}

}  // namespace

void register_update_metatypes() {
    // Makes the type known to Qt's meta-object system under this name, which queued signals may
    // need to carry it between threads.
    qRegisterMetaType<OptionalUpdateInfo>("OptionalUpdateInfo");
}

QString UpdateChecker::_host() {
    const TestOverrides overrides = current_overrides();
    if (overrides.host) return *overrides.host;
    return QStringLiteral(TESSAVO_UPDATE_BASE_URL);
}

QJsonObject UpdateChecker::_payload(const QJsonValue& result) {
    // A valid reply of another kind, such as "[]", gives an empty object. parse_reply then returns
    // an info with both flags false and empty texts, not an empty optional.
    if (!result.isObject()) return {};
    QJsonObject flat = result.toObject();
    const QJsonValue data = flat.value(QLatin1String("data"));
    if (data.isObject()) {
        const QJsonObject inner = data.toObject();
        for (auto it = inner.begin(); it != inner.end(); ++it) {
            // The outer member wins:
            // {"has_update":false,"data":{"has_update":true,"update_url":"u"}} gives has_update
            // false and update_url "u".
            if (!flat.contains(it.key())) flat.insert(it.key(), it.value());
        }
    }
    return flat;
}

QByteArray UpdateChecker::request_body() {
    // The members come in a fixed order with one space after each colon and comma. json_quote
    // leaves only ASCII, so the UTF-8 conversion at the end gives one byte per character.
    const QString body = QStringLiteral("{") + json_quote(QStringLiteral("version")) +
                         QStringLiteral(": ") + json_quote(QString::fromUtf8(VERSION)) +
                         QStringLiteral(", ") + json_quote(QStringLiteral("app")) +
                         QStringLiteral(": ") + json_quote(QString::fromUtf8(APP_NAME)) +
                         QStringLiteral("}");
    return body.toUtf8();
}

OptionalUpdateInfo UpdateChecker::parse_reply(const QByteArray& body) {
    const std::optional<StrictJson> json = parse_strict_json(body);
    if (!json) return std::nullopt;
    const QJsonObject payload = _payload(json->value);
    auto member = [&payload](const char* name) { return payload.value(QLatin1String(name)); };
    auto text = [&](const char* name) {
        // An absent member gives an empty text, while one that is present as JSON null gives the
        // text "null".
        return payload.contains(QLatin1String(name)) ? text_of(member(name), json->long_integers)
                                                     : QString();
    };

    UpdateInfo info;
    info.has_update = flag_value(member("has_update"));
    info.current_version = text("current_version");
    info.update_url = text("update_url");
    info.force_update = flag_value(member("force_update"));
    // Two passes: a backslash-n that only forms once a backslash-r is gone stays as it is.
    QString changelog = text("changelog");
    // These are the two characters backslash and "n" that remain after JSON decoding, not a real
    // line feed. A spelled-out "a\r\nb" becomes "a", a line feed and "b".
    changelog.replace(QLatin1String("\\n"), QLatin1String("\n"));
    changelog.remove(QLatin1String("\\r"));
    info.changelog = changelog;
    return info;
}

OptionalUpdateInfo UpdateChecker::check_update() const {
    try {
        const TestOverrides overrides = current_overrides();
        // The override replaces TIMEOUT_S for both the connect and the idle limit.
        const long timeout_s = overrides.timeout_s.value_or(TIMEOUT_S);
        tessavo::platform::HttpOptions options;
        options.headers = {{"Content-Type", "application/json"},
                           {"User-Agent", std::string(APP_NAME) + "/" + VERSION}};
        options.connect_timeout_s = timeout_s;
        options.idle_timeout_s = timeout_s;
        options.ca_file = overrides.ca_file;
        const QByteArray body = request_body();
        const std::string url = (_host() + QLatin1String(UPDATE_PATH)).toStdString();
        const tessavo::platform::HttpResponse reply =
            tessavo::platform::http_post(url, body.toStdString(), options);
        // A status outside 2xx counts as no answer, even when its body holds valid JSON.
        if (reply.status < 200 || reply.status >= 300) return std::nullopt;
        return parse_reply(QByteArray::fromStdString(reply.body));
    } catch (...) {
        // Every failure means "unreachable" to the callers, who decide what the user sees.
        return std::nullopt;
    }
}

void UpdateChecker::set_test_overrides(const TestOverrides& overrides) {
    OverrideState& state = override_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Replaces the whole set, so an override left unset here is cleared. A check that already took
    // its copy keeps the old timeout and certificate file.
    state.overrides = overrides;
}
