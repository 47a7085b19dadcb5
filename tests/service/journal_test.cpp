#include "norv/json_value.h"
#include "norv/scan_config.h"
#include "tests/service/service_test.h"

#include <pwd.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <functional>
#include <thread>
#include <vector>

// Whatever somebody does stands in the journal, with who it was.

namespace {

using enum IPCMessage::CommandID;

struct Line {
    std::string kind, action, user, address, detail, path;
    int count = 0;
};

class JournalTest : public ServiceTest {
protected:
    JournalTest() {
        EXPECT_TRUE(service_.setPassword("right password"));
        EXPECT_TRUE(service_.start());
        id_ = service_.logOn("right password");
        browser_ = std::make_unique<ServiceClient>(service_.socket());
        EXPECT_EQ(browser_->ask(proof(SESSION_CHECK)).value_or(IPCMessage()).result, 1);
    }
    IPCMessage proof(IPCMessage::CommandID command) const {
        IPCMessage request(IPCMessage::SESSION, command);
        request.addParam("SessionID", id_);
        request.addParam("RemoteAddr", "192.0.2.7");
        request.addParam("RequestMethod", "GET");
        return request;
    }
    int asBrowser(IPCMessage::Operation operation, IPCMessage::CommandID command, const std::string& name = "",
                  const std::string& value = "") {
        IPCMessage request(operation, command);
        if (!name.empty()) request.addParam(name, value);
        return browser_->ask(request).value_or(IPCMessage()).result;
    }
    std::vector<Line> lines(const std::string& kind) const {
        std::vector<Line> result;
        const JsonDocument events = parseJson(service_.control({"events", "--json", "--kind", kind}).output);
        for (const auto& event : events.GetArray()) {
            const auto text = [&event](const char* name) { return std::string(event[name].GetString()); };
            result.push_back({text("kind"), text("action"), text("user"), text("address"), text("detail"), text("path"),
                              event["count"].GetInt()});
        }
        return result;
    }
    Line newest(const std::string& kind) const {
        const auto all = lines(kind);
        return all.empty() ? Line() : all.front();
    }

    std::string id_;
    std::unique_ptr<ServiceClient> browser_;
    const std::string local_ = ::getpwuid(::geteuid())->pw_name;
};

TEST_F(JournalTest, ASaveTellsWhatChangedByWhomAndNoSecret) {
    ASSERT_EQ(asBrowser(IPCMessage::SET, IPCMessage::CommandID{130}, "Settings",
                        R"({"quarantine.days":"30","updates.proxy_password":"hush-hush",)"
                        R"("updates.mirror":"http://anna:pass-word@mirror.example/"})"),
              1);
    const Line line = newest("settings");
    EXPECT_EQ(std::tuple(line.action, line.user, line.address), std::tuple("saved", "admin", "192.0.2.7"));
    EXPECT_THAT(line.detail, testing::HasSubstr("quarantine.days: \"\" -> \"30\""));
    EXPECT_THAT(line.detail, testing::HasSubstr("updates.proxy_password: changed"));
    EXPECT_THAT(line.detail, testing::HasSubstr("http://...@mirror.example/"));
    EXPECT_THAT(line.detail, testing::Not(testing::AnyOf(testing::HasSubstr("hush"), testing::HasSubstr("pass-w"))));

    auto record = read<NORVManualScanConfig>(MANUAL_SCAN_CONFIG, "ManualScanConfig");
    record.includeExtList = "exe";
    ASSERT_EQ(store(MANUAL_SCAN_CONFIG, "ManualScanConfig", record).result, 1);
    EXPECT_THAT(newest("settings").detail, testing::HasSubstr("ManualScan.includeExtList: "));
    EXPECT_EQ(newest("settings").address, "local");
    EXPECT_EQ(newest("settings").user, local_);

    std::string text = readFile(service_.file("config.xml"));
    text.replace(text.find("\"exe\""), 5, "\"com\"");
    writeFile(service_.file("config.xml"), text);
    get(MANUAL_SCAN_CONFIG);
    EXPECT_EQ(newest("settings").action, "changed in the file");
    EXPECT_EQ(newest("settings").user, "");
}

TEST_F(JournalTest, WhatIsStartedEndedAndLiftedIsToldWithItsUser) {
    writeFile(service_.file("samples") / "bad.com",
              std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
    ASSERT_EQ(ask(IPCMessage::SET, MANUAL_SCAN_CONFIG, "ManualScanConfig",
                  R"({"NORVManualScanConfig":{"universeAction":"2-2"}})")
                  .result,
              1);
    ASSERT_EQ(service_.control({"scan", "--act", service_.file("samples")}).status, 1);
    const std::string item = service_.control({"quarantine", "list"}).output.substr(0, 32);
    const std::string bad = service_.file("samples") / "bad.com";
    ASSERT_NE(service_.logOn("right password", "192.0.2.8"), "");
    const std::string other = get(SESSIONS).value<std::string>("Sessions");
    for (int i = 0; i < 5; ++i) service_.logOn("wrong", "203.0.113.9");
    struct Row {
        IPCMessage::Operation operation;
        IPCMessage::CommandID command;
        std::string name, value;
        std::string kind, action, detail, path;
    };
    const std::size_t at = other.find("192.0.2.8");
    ASSERT_NE(at, std::string::npos);
    const std::string session = other.substr(other.rfind("\"id\":\"", at) + 6, 64);
    const std::vector<Row> rows{
        {IPCMessage::START, QUARANTINE_TRUST, "Id", item, "quarantine", "trusted", "", bad},
        {IPCMessage::START, QUARANTINE_ITEM, "Id", item, "quarantine", "restored", "", bad},
        {IPCMessage::START, MANUAL_SCAN, "", "", "scan", "started", "", ""},
        {IPCMessage::STOP, SESSIONS, "Id", session, "logon", "session ended", "admin (192.0.2.8)", ""},
        {IPCMessage::STOP, LOGON_BLOCK, "Address", "203.0.113.9", "logon", "block lifted", "203.0.113.9", ""}};
    for (const Row& row : rows) {
        ASSERT_EQ(asBrowser(row.operation, row.command, row.name, row.value), 1) << row.action;
        const auto all = lines(row.kind);
        const auto found =
            std::find_if(all.begin(), all.end(), [&row](const Line& line) { return line.action == row.action; });
        ASSERT_NE(found, all.end()) << row.action;
        EXPECT_EQ(std::tuple(found->user, found->address, found->detail, found->path),
                  std::tuple("admin", "192.0.2.7", row.detail, row.path))
            << row.action;
    }
    EXPECT_EQ(asBrowser(IPCMessage::START, QUARANTINE_ITEM, "Id", item), 2) << "it is not there any more";
    EXPECT_EQ(newest("quarantine").action, "not restored");
    EXPECT_NE(newest("quarantine").detail, "");
}

TEST_F(JournalTest, LogOnsLogOffsAndPasswordsAreToldRefusedOnesBundledAndWithoutTheName) {
    EXPECT_EQ(newest("logon").action, "logged on");
    EXPECT_EQ(newest("logon").user, "admin");
    for (int i = 0; i < 60; ++i) service_.logOn("wrong", "203.0.113.9");
    auto all = lines("logon");
    EXPECT_EQ(all.front().action, "log-on refused");
    EXPECT_EQ(all.front().address, "203.0.113.9");
    EXPECT_EQ(all.front().user, "") << "a name may be a password typed in the wrong place";
    EXPECT_LT(all.size(), 5U);
    IPCMessage logOff = proof(SESSION_LOGOFF);
    ASSERT_EQ(browser_->ask(logOff).value_or(IPCMessage()).result, 1);
    EXPECT_EQ(newest("logon").action, "logged off");
    EXPECT_EQ(newest("logon").user, "admin");
    ASSERT_TRUE(service_.setPassword("another password"));
    EXPECT_EQ(newest("logon").action, "password changed");
    EXPECT_EQ(newest("logon").user, local_);
    service_.stop();
    ASSERT_TRUE(service_.start());
    all = lines("logon");
    int refused = 0;
    for (const Line& line : all) refused += line.action == "log-on refused" ? line.count : 0;
    EXPECT_EQ(refused, 60) << "none is lost by the bundling";
}

}  // namespace
