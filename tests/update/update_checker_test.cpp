/*
 * Tests the update check against a local HTTP server, and its payload helper directly on JSON
 * values. A test stores the reply with answer() and then calls check_update(); the server's
 * handler returns a copy of that shared reply, guarded by a mutex. One table lists replies that
 * must give a record with the expected fields, another lists replies that must give none. The
 * server lives for the whole suite, while the checker's overrides are set before and cleared after
 * each fixture test.
 */
#include <gtest/gtest.h>

#include "support/http_server.h"
#include "update/update_checker.h"

#include <QJsonArray>

#include <mutex>
#include <string>

using tessavo::testing::TestHttpServer;
using tessavo::testing::TestReply;
using tessavo::testing::TestRequest;

namespace {

// One local service for the whole suite; each test sets what it answers.
class UpdateCheckerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The handler reads the static reply at request time, so one server can serve tests with
        // different answers. It returns a copy made under the lock, so a later answer() cannot
        // change a reply already taken.
        server_ = new TestHttpServer([](const TestRequest&) {
            std::lock_guard<std::mutex> lock(reply_mutex_);
            return reply_;
        });
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // The server's address is known only at run time, and TearDown clears the overrides, so
        // they are set again for each test.
        UpdateChecker::set_test_overrides({QString::fromStdString(server_->url()), 2, ""});
    }
    void TearDown() override { UpdateChecker::set_test_overrides({}); }

    static void answer(const std::string& body, int status = 200, int delay_ms = 0) {
        std::lock_guard<std::mutex> lock(reply_mutex_);
        // Starts from a fresh reply so that no setting from an earlier test carries over.
        reply_ = TestReply{};
        reply_.status = status;
        reply_.body = body;
        reply_.delay_ms = delay_ms;
    }

    static TestHttpServer* server_;
    static std::mutex reply_mutex_;
    static TestReply reply_;
};

TestHttpServer* UpdateCheckerTest::server_ = nullptr;
std::mutex UpdateCheckerTest::reply_mutex_;
TestReply UpdateCheckerTest::reply_;

TEST_F(UpdateCheckerTest, RequestCarriesBodyInOrderAndHeaders) {
    answer("{}");
    // The request list grows over the whole suite, so the test counts from here: with three
    // earlier requests it expects four, and the last one is its own.
    const std::size_t before = server_->requests().size();
    ASSERT_TRUE(UpdateChecker().check_update());
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), before + 1);
    const TestRequest& req = requests.back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api/auth.php?action=check_update");
    // Compared as text, not as JSON, so key order and the spaces after colons and commas matter
    // too.
    EXPECT_EQ(req.body, R"({"version": "1.0.6", "app": "Tessavo"})");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("User-Agent"), "Tessavo/1.0.6");
}

// The fields after `body` are the record expected from it, in the order the test compares them.
struct ReplyCase {
    const char* name;
    std::string body;
    bool has_update;
    const char* current_version;
    const char* changelog;
    const char* update_url;
    bool force_update;
};

class UpdateReplyTest : public UpdateCheckerTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(UpdateReplyTest, ReadsTheRecord) {
    const ReplyCase& c = GetParam();
    answer(c.body);
    const OptionalUpdateInfo info = UpdateChecker().check_update();
    // Stops the test here when there is no record, since the lines below dereference it. Valid
    // JSON that is not an object, such as null or 7, still has to give a record, with empty texts
    // and false flags.
    ASSERT_TRUE(info) << c.body;
    // Texts count as true only for "1", "true" and "yes" in any letter case among those tried; "
    // true" with a space does not. Other values go by truthiness: 0 and null are false, while [0]
    // is true because the array is not empty.
    EXPECT_EQ(info->has_update, c.has_update);
    // Numbers arrive as text with their digits kept, even past 64 bits: 9223372036854775807 must
    // not turn into the ...808 that a double would give. When two different integers in one reply
    // round to the same double, as 100000000000000000000 and 100000000000000000001 do, both are
    // expected as "1e+20".
    EXPECT_EQ(info->current_version, QString::fromUtf8(c.current_version));
    // A backslash followed by n, left after JSON decoding, becomes a line break, and a backslash
    // followed by r disappears. A pair formed only by that removal stays: two backslashes, r and n
    // end as a backslash and n. Real line breaks in the text are untouched.
    EXPECT_EQ(info->changelog, QString::fromUtf8(c.changelog));
    EXPECT_EQ(info->update_url, QString::fromUtf8(c.update_url));
    EXPECT_EQ(info->force_update, c.force_update);
}

// A top-level key beats the same key inside "data", even when its value is false or null:
// "TopLevelWins" expects no update and the text "null" as its address, and takes only the version
// from "data". Raw literals pass backslashes on unchanged, so `\\n` here is an escaped backslash
// plus n to the JSON parser, not a line break.
const ReplyCase kReplies[] = {
    {"TopLevel",
     R"({"has_update": true, "current_version": "1.0.7", "changelog": "a\\nb",
         "update_url": "https://x.example/s.exe", "force_update": false, "other": 1})",
     true, "1.0.7", "a\nb", "https://x.example/s.exe", false},
    {"InsideData", R"({"data": {"has_update": "YES", "current_version": "1.0.7"}})", true,
     "1.0.7", "", "", false},
    {"TopLevelWins", R"({"has_update": false, "update_url": null,
                         "data": {"has_update": true, "update_url": "https://x.example/a.exe",
                                  "current_version": "2.0"}})",
     false, "2.0", "", "null", false},
    {"DeeperObjectsNotSearched", R"({"data": {"data": {"has_update": true}}})", false, "", "", "",
     false},
    {"DataNotAnObject", R"({"data": [1], "has_update": 1})", true, "", "", "", false},
    {"TextOne", R"({"has_update": "1"})", true, "", "", "", false},
    {"TextZero", R"({"has_update": "0"})", false, "", "", "", false},
    {"TextNo", R"({"has_update": "no"})", false, "", "", "", false},
    {"TextChinese", R"({"has_update": "是"})", false, "", "", "", false},
    {"TextNotTrimmed", R"({"has_update": " true"})", false, "", "", "", false},
    {"TextMixedCase", R"({"has_update": "TrUe"})", true, "", "", "", false},
    {"NumberOne", R"({"has_update": 1})", true, "", "", "", false},
    {"NumberZero", R"({"has_update": 0})", false, "", "", "", false},
    {"ArrayWithZero", R"({"has_update": [0]})", true, "", "", "", false},
    {"NullIsFalse", R"({"has_update": null})", false, "", "", "", false},
    // force_update reads texts by the same rule as has_update.
    {"ForceTextFalse", R"({"force_update": "false"})", false, "", "", "", false},
    {"ForceTextZero", R"({"force_update": "0"})", false, "", "", "", false},
    {"ForceTextNo", R"({"force_update": "no"})", false, "", "", "", false},
    {"ForceTextYesAnyCase", R"({"force_update": "Yes"})", false, "", "", "", true},
    {"ForceTextOne", R"({"force_update": "1"})", false, "", "", "", true},
    {"ForceEmptyText", R"({"force_update": ""})", false, "", "", "", false},
    {"ForceNumberZero", R"({"force_update": 0})", false, "", "", "", false},
    {"ForceTrue", R"({"force_update": true})", false, "", "", "", true},
    {"VersionNumber", R"({"current_version": 2})", false, "2", "", "", false},
    {"VersionFraction", R"({"current_version": 1.5})", false, "1.5", "", "", false},
    {"VersionLargestInteger", R"({"current_version": 9223372036854775807})", false,
     "9223372036854775807", "", "", false},
    {"VersionPast64Bits", R"({"current_version": 9223372036854775808})", false,
     "9223372036854775808", "", "", false},
    {"VersionHuge", R"({"current_version": 100000000000000000000})", false,
     "100000000000000000000", "", "", false},
    {"VersionHugeNegative", R"({"data": {"current_version": -123456789012345678901234567890}})",
     false, "-123456789012345678901234567890", "", "", false},
    {"HugeIntegersSharingADouble",
     R"({"current_version": 100000000000000000000, "changelog": 100000000000000000001})", false,
     "1e+20", "1e+20", "", false},
    {"HugeNumberIsTrue", R"({"has_update": 100000000000000000000})", true, "", "", "", false},
    {"ChangelogCrLf", R"({"changelog": "x\\r\\ny"})", false, "", "x\ny", "", false},
    {"ChangelogEscapedBackslash", R"({"changelog": "a\\\\n"})", false, "", "a\\\n", "", false},
    {"ChangelogLateBackslashN", R"({"changelog": "\\\\rn"})", false, "", "\\n", "", false},
    {"ChangelogRealBreaksStay", R"({"changelog": "a\r\nb"})", false, "", "a\r\nb", "", false},
    {"ChangelogHtmlStaysText", R"({"changelog": "<b>x</b>"})", false, "", "<b>x</b>", "", false},
    {"Array", R"([{"has_update": true}])", false, "", "", "", false},
    {"Text", R"("has_update")", false, "", "", "", false},
    {"Null", "null", false, "", "", "", false},
    {"NumberAtTop", " 7 ", false, "", "", "", false},
};

// The case name becomes the test's suffix, so each row needs its own name.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateReplyTest, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// There is no expected record here, because each row must lead to the same result: none.
struct FailureCase {
    const char* name;
    std::string body;
    int status;
    int delay_ms;
};

class UpdateFailureTest : public UpdateCheckerTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateFailureTest, GivesNone) {
    const FailureCase& c = GetParam();
    answer(c.body, c.status, c.delay_ms);
    EXPECT_FALSE(UpdateChecker().check_update());
}

// Each row should fail for one reason alone. The two status rows and the late one carry a body
// that would otherwise report an update, and the 600 nested arrays are balanced, so only their
// depth is at stake. Plain literals put real control bytes into the JSON text, which JSON forbids
// inside strings, while raw literals hand `\x` to the parser as an unknown escape. The bytes C0 AF
// are an overlong form of "/", which UTF-8 does not allow.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFailureTest,
    ::testing::Values(FailureCase{"Status500", R"({"has_update": true})", 500, 0},
                      FailureCase{"Status404", R"({"has_update": true})", 404, 0},
                      FailureCase{"NotJson", "<html>maintenance</html>", 200, 0},
                      FailureCase{"Empty", "", 200, 0},
                      FailureCase{"TwoValues", "1, 2", 200, 0},
                      FailureCase{"TrailingGarbage", R"({"has_update": true} x)", 200, 0},
                      FailureCase{"ByteOrderMark", "\xEF\xBB\xBF{\"has_update\": true}", 200, 0},
                      FailureCase{"NotUtf8", "{\"changelog\": \"\xff\xfe\"}", 200, 0},
                      FailureCase{"OverlongUtf8", "{\"changelog\": \"\xc0\xaf\"}", 200, 0},
                      FailureCase{"RawLineFeedInText", "{\"changelog\": \"a\nb\"}", 200, 0},
                      FailureCase{"RawTabInText", "{\"changelog\": \"a\tb\"}", 200, 0},
                      FailureCase{"RawControlInText",
                                  "{\"has_update\": true, \"changelog\": \"\x01\"}", 200, 0},
                      FailureCase{"UnknownEscape", R"({"changelog": "\x"})", 200, 0},
                      FailureCase{"ShortUnicodeEscape", R"({"changelog": "\u12"})", 200, 0},
                      FailureCase{"PointWithoutDigits", R"({"has_update": 1.})", 200, 0},
                      FailureCase{"NoDigitBeforePoint", R"({"has_update": .5})", 200, 0},
                      FailureCase{"LeadingZero", R"({"has_update": 01})", 200, 0},
                      FailureCase{"TrailingComma", R"({"has_update": true,})", 200, 0},
                      FailureCase{"NestedTooDeep",
                                  std::string(600, '[') + std::string(600, ']'), 200, 0},
                      FailureCase{"SilentPastTimeout", R"({"has_update": true})", 200, 3500}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateCheckerTest, UnusableAddressesGiveNone) {
    const QString hosts[] = {"", "not an address", "http://updates.kelvanor.example",
                             "ftp://127.0.0.1"};
    for (const QString& host : hosts) {
        // Replaces the address that SetUp chose, so the suite's server is not involved; TearDown
        // clears the last one.
        UpdateChecker::set_test_overrides({host, 2, ""});
        EXPECT_FALSE(UpdateChecker().check_update()) << host.toStdString();
    }
}

// Needs no server, as the helper is called directly. The outer "a" keeps its 1 over the inner 2,
// and "b" is lifted out of "data" with its 3.
TEST(UpdatePayload, FlattensOneLevel) {
    const QJsonObject flat = UpdateChecker::_payload(QJsonObject{
        {"a", 1}, {"data", QJsonObject{{"a", 2}, {"b", 3}}}});
    EXPECT_EQ(flat.value("a").toInt(), 1);
    EXPECT_EQ(flat.value("b").toInt(), 3);
    // A value that is not an object gives an empty object rather than an error, which is how an
    // array reply ends as a record of defaults.
    EXPECT_TRUE(UpdateChecker::_payload(QJsonValue(QJsonArray{1})).isEmpty());
}

}  // namespace
