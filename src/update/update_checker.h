#pragma once

// Asks the update service whether a newer version exists. The service decides (`has_update`);
// the client never compares versions itself.

#include <optional>
#include <string>

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QString>

#include "app/app_env.h"

// The service's answer, read from its reply.
struct UpdateInfo {
    bool has_update = false;
    QString current_version;  // the service's newest version
    QString changelog;        // "\n" escapes already turned into line breaks
    QString update_url;       // installer address
    bool force_update = false;
};
using OptionalUpdateInfo = std::optional<UpdateInfo>;
Q_DECLARE_METATYPE(OptionalUpdateInfo)

class UpdateChecker {
public:
    static constexpr const char* VERSION = tessavo::app::APP_VERSION;
    static constexpr const char* APP_NAME = tessavo::app::APP_NAME;
    static constexpr const char* APP_NAME_CN = tessavo::app::APP_NAME_CN;
    static constexpr const char* UPDATE_PATH = "/api/auth.php?action=check_update";
    static constexpr long TIMEOUT_S = 15;  // connecting, and each wait for data

    UpdateChecker() = default;

    // Sends one request and waits for the reply. Returns none for every failure: no base
    // address, no connection, TLS refused, time-out, a status that is not success, a body that
    // is not strict UTF-8 JSON. A reply that is JSON but no object gives every field at its
    // default. Safe on any thread; calls share nothing.
    OptionalUpdateInfo check_update() const;

    // The base address of the service (the build setting TESSAVO_UPDATE_BASE_URL), unchanged.
    static QString _host();

    // The reply flattened into one level: top-level members, then members of an object "data"
    // that the top level lacks. Not an object: empty.
    static QJsonObject _payload(const QJsonValue& result);

    // The request body: {"version": VERSION, "app": APP_NAME}, non-ASCII escaped, in UTF-8.
    static QByteArray request_body();

    // Reads a reply body into the record; none when it is not strict UTF-8 JSON (a leading
    // byte-order mark included).
    static OptionalUpdateInfo parse_reply(const QByteArray& body);

    // Test seam: another base address, time-out and trust anchor. Set before any check runs.
    struct TestOverrides {
        std::optional<QString> host;
        std::optional<long> timeout_s;
        std::string ca_file;
    };
    static void set_test_overrides(const TestOverrides& overrides);
};

// Registers OptionalUpdateInfo for queued signals; safe to call more than once.
void register_update_metatypes();
