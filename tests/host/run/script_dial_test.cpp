// The script's `dial`: read as the dial prompt reads a target, dialled through the line's call
// key at its time, and what cannot be dialled said as a notice with the script's line.
#include <gtest/gtest.h>

#include "host/run/script.h"
#include "host/run/script_driver.h"
#include "tests/host/fake_call_key.h"
#include "tests/host/fake_edge.h"

namespace {

using host::calls::DialTarget;

// Drives script source through parsing, preparation and ScriptDriver on a fake edge and a fake
// call key, then checks which targets reached the key and which notices came out. The edge, the
// call key and the phone book belong to the fixture while each run() makes a new driver, so dials
// and reports add up over the runs of one test. The parsing test stops at parseScript() and needs
// none of them.
host::calls::PhoneBook book() {
    std::vector<std::string> problems;
    return host::calls::PhoneBook::parse("name,target,answerback,note\nOFFICE,12345,,the office\n", problems);
}

struct ScriptDial : ::testing::Test {
    test::FakeEdge edge;
    test::FakeCallKey line;
    host::calls::PhoneBook phoneBook = book();

    void run(const std::string& source, host::CallKey* callKey) {
        host::run::ScriptDriver::Options options;
        options.callKey = callKey;
        options.phoneBook = &phoneBook;
        options.scriptName = "calls.txt";
        host::run::ScriptDriver driver(edge, host::run::prepareScript(host::run::parseScript(source), false), options);
        driver.start();
        // Has to finish before run() returns, since the driver ends with it.
        edge.runAll();
    }
};

TEST_F(ScriptDial, DialsEachTargetAtItsTime) {
    // "office" finds OFFICE whatever its case; the last target splits at the colon and the slash
    // into host, port 4711 and extension 7.
    run("at 1 dial \"office\"\nat 2 dial \"777\"\nat 3 dial \"127.0.0.1:4711/7\"\n", &line);
    ASSERT_EQ(line.dials.size(), 3u);
    EXPECT_EQ(line.dials[0].kind, DialTarget::Kind::Number);
    EXPECT_EQ(line.dials[0].number, 12345u);
    EXPECT_EQ(line.dials[0].shortName, "OFFICE");
    EXPECT_EQ(line.dials[1].number, 777u);
    EXPECT_EQ(line.dials[2].kind, DialTarget::Kind::Host);
    EXPECT_EQ(line.dials[2].host, "127.0.0.1");
    EXPECT_EQ(line.dials[2].port, 4711);
    EXPECT_EQ(line.dials[2].extension, "7");
    EXPECT_TRUE(edge.reports.empty());
}

TEST_F(ScriptDial, WhatCannotBeDialledIsANoticeWithItsLine) {
    line.refusal = "a call is up";
    run("at 1 dial \"777\"\nat 2 dial \"host:99999\"\n", &line);
    // The fake records the dial of 777 even though it refuses it. Port 99999 is above 65535, so
    // the second target never reaches the call key, although parseScript() accepted its line.
    EXPECT_EQ(line.dials.size(), 1u) << "a target that cannot be read is not dialled";
    EXPECT_TRUE(edge.reported("calls.txt: line 1: cannot dial number 777: a call is up"));
    EXPECT_TRUE(edge.reported("calls.txt: line 2: cannot dial \"host:99999\""));
    run("at 1 dial \"777\"\n", nullptr);
    EXPECT_TRUE(edge.reported("calls.txt: line 1: cannot dial: this line makes no calls"));
}

TEST(ScriptDialParse, TakesOneTargetInQuotes) {
    const auto script = host::run::parseScript("at 1 dial \"OFFICE\"\n");
    ASSERT_EQ(script.commands.size(), 1u);
    EXPECT_EQ(script.commands[0].op, host::run::ScriptOp::Dial);
    EXPECT_EQ(script.commands[0].text, "OFFICE");
    // The blank target has its one pair of quotes, so it passes that check and is turned down for
    // being empty.
    const std::pair<const char*, const char*> faults[] = {
        {"at 1 dial", "one target in double quotes"},
        {"at 1 dial OFFICE", "one target in double quotes"},
        {"at 1 dial \"a\" \"b\"", "one target in double quotes"},
        {"at 1 dial \" \"", "needs a target"},
    };
    for (const auto& [source, says] : faults) {
        try {
            host::run::parseScript(std::string("\n") + source);
            ADD_FAILURE() << source;
        } catch (const host::run::ScriptError& e) {
            EXPECT_EQ(e.lineNumber(), 2) << source;
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
