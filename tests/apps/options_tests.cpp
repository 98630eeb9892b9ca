// The runner's command line.
#include <gtest/gtest.h>

#include "apps/zeltar/options.h"

namespace {

using zeltar::parseOptions;

std::optional<zeltar::Options> parse(std::vector<std::string> args, std::string* error = nullptr) {
    std::string ignored;
    return parseOptions(args, error ? *error : ignored);
}

TEST(RunnerOptions, TakesEveryOptionInBothForms) {
    auto options = parse({"--headless", "--script", "s.txt", "--line=none", "--drive", "b=/tmp/x", "--drive=D=/d",
                          "--clock", "1992-02-29T23:59", "condrv x", "linerecv"});
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->headless);
    EXPECT_EQ(options->script, std::filesystem::path("s.txt"));
    EXPECT_EQ(options->line, "none");
    EXPECT_EQ(options->drives.at('B'), "/tmp/x");
    EXPECT_EQ(options->drives.at('D'), "/d");
    ASSERT_TRUE(options->clock);
    EXPECT_EQ(options->clock->year, 1992);
    EXPECT_EQ(options->clock->month, 2);
    EXPECT_EQ(options->clock->day, 29);
    EXPECT_EQ(options->clock->hour, 23);
    EXPECT_EQ(options->clock->minute, 59);
    EXPECT_EQ(options->commandLines, (std::vector<std::string>{"condrv x", "linerecv"}));
}

TEST(RunnerOptions, DefaultsAndCommandLinesAfterDoubleDash) {
    auto options = parse({"--", "--help", "-x"});
    ASSERT_TRUE(options);
    EXPECT_FALSE(options->help);
    EXPECT_FALSE(options->headless);
    EXPECT_EQ(options->line, "sim");
    EXPECT_FALSE(options->clock);
    EXPECT_EQ(options->commandLines, (std::vector<std::string>{"--help", "-x"}));
    EXPECT_TRUE(parse({"--help"})->help);
}

TEST(RunnerOptions, RefusesBadOptionsWithAReason) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-h"}, "unknown option -h"},
        {{"--script"}, "needs a value"},
        {{"--script="}, "needs a file name"},
        {{"--headless=yes"}, "takes no value"},
        {{"--drive", "B"}, "X=FOLDER"},
        {{"--drive", "1=/x"}, "X=FOLDER"},
        {{"--drive", "B="}, "X=FOLDER"},
        {{"--drive", "B=/a", "--drive", "b=/b"}, "given twice"},
        {{"--clock", "1990-04-31T10:00"}, "YYYY-MM-DDTHH:MM"},
        {{"--clock", "1990-02-29T10:00"}, "YYYY-MM-DDTHH:MM"},
        {{"--clock", "1979-12-31T10:00"}, "YYYY-MM-DDTHH:MM"},
        {{"--clock", "2100-01-01T00:00"}, "YYYY-MM-DDTHH:MM"},
        {{"--clock", "1990-01-01T24:00"}, "YYYY-MM-DDTHH:MM"},
        {{"--clock", "1990-01-01T10:60"}, "YYYY-MM-DDTHH:MM"},
        {{"--clock", "1990-1-01T10:00"}, "YYYY-MM-DDTHH:MM"},
        {{"--clock", "1990-01-01 10:00"}, "YYYY-MM-DDTHH:MM"},
        {{"--clock", "1990-01-01T10:00:00"}, "YYYY-MM-DDTHH:MM"},
        {{"--headless", ""}, "an empty command line names no program"},
        {{"linerecv", " \t"}, "an empty command line names no program"},
        {{"--", ""}, "an empty command line names no program"},
        {{" /x"}, "the command line ` /x` names no program"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parse(c.args, &error)) << c.args[0];
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(RunnerOptions, ClockTakesDosDatesAndRangeEnds) {
    for (const char* text : {"1980-01-01T00:00", "2099-12-31T23:59", "2000-02-29T12:00", "1990-12-31T00:00"})
        EXPECT_TRUE(zeltar::parseClock(text)) << text;
    EXPECT_FALSE(zeltar::parseClock("1900-02-29T12:00"));
}

TEST(RunnerOptions, UsageNamesEveryOption) {
    std::string text = zeltar::usage();
    for (const char* option : {"--headless", "--script", "--line", "--drive", "--clock", "--help"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

}  // namespace
