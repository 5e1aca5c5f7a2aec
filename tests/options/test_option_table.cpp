// The strict number parser and the table operations (apply, argv, help).
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "option_table.h"

namespace {

// Checks the strict number parsers on their own, then drives a small option table by name, by
// command-line words and through its help output. The table's entries point into one global
// settings object, so an accepted option shows up as a changed field there. The fixture resets
// that object for each table test. Refusals are compared as exact text, taken from the error
// struct or from stderr.
TEST(StrictNumbers, Integers)
{
    struct Case {
        const char *text;
        // Both limits are inclusive: with 0 to 2, "2" is accepted and "3" is out of range.
        long long lo, hi;
        parse_status want;
        // Compared only when want is PARSE_OK; the 0 in the other rows is filler.
        long long value;
    } cases[] = {
        {"0", 0, 2, PARSE_OK, 0},
        {"2", 0, 2, PARSE_OK, 2},
        {"-7", -10, 10, PARSE_OK, -7},
        {"+7", -10, 10, PARSE_OK, 7},
        {"3", 0, 2, PARSE_OUT_OF_RANGE, 0},
        {"-1", 0, 2, PARSE_OUT_OF_RANGE, 0},
        {"99999999999999999999999", LLONG_MIN, LLONG_MAX, PARSE_OUT_OF_RANGE, 0},
        {"", 0, 2, PARSE_NOT_A_NUMBER, 0},
        {"abc", 0, 2, PARSE_NOT_A_NUMBER, 0},
        {"5abc", 0, 9, PARSE_NOT_A_NUMBER, 0},
        {" 5", 0, 9, PARSE_NOT_A_NUMBER, 0},
        {"5 ", 0, 9, PARSE_NOT_A_NUMBER, 0},
        {"1.5", 0, 9, PARSE_NOT_A_NUMBER, 0},
        {"0x10", 0, 99, PARSE_NOT_A_NUMBER, 0},
        {"1e3", 0, 9999, PARSE_NOT_A_NUMBER, 0},
        {"-", 0, 9, PARSE_NOT_A_NUMBER, 0},
    };
    for (const Case &c : cases) {
        // No row expects 12345, so a failed parse that wrote to its output, even a 0, would show
        // up below.
        long long out = 12345;
        EXPECT_EQ(parse_long_strict(c.text, c.lo, c.hi, &out), c.want) << '"' << c.text << '"';
        EXPECT_EQ(out, c.want == PARSE_OK ? c.value : 12345) << '"' << c.text << '"';
    }
    long long out = 0;
    // Null text is reported like malformed text.
    EXPECT_EQ(parse_long_strict(nullptr, 0, 1, &out), PARSE_NOT_A_NUMBER);
}

TEST(StrictNumbers, Reals)
{
    // Rows carry no limits because the loop passes -100 to 100 for them all. So "1e2" sits exactly
    // on the upper limit and passes, while "101" does not. "1e-400" is too small for a double and
    // counts as out of range, although a result rounded to 0 would lie within the limits.
    struct Case {
        const char *text;
        parse_status want;
        double value;
    } cases[] = {
        {"1.5", PARSE_OK, 1.5},
        {"-0.25", PARSE_OK, -0.25},
        {".5", PARSE_OK, 0.5},
        {"5.", PARSE_OK, 5.0},
        {"1e2", PARSE_OK, 100.0},
        {"1090e6", PARSE_OUT_OF_RANGE, 0},
        {"101", PARSE_OUT_OF_RANGE, 0},
        {"-101", PARSE_OUT_OF_RANGE, 0},
        {"1e999", PARSE_OUT_OF_RANGE, 0},
        {"-1e999", PARSE_OUT_OF_RANGE, 0},
        {"1e-400", PARSE_OUT_OF_RANGE, 0},
        {"nan", PARSE_NOT_A_NUMBER, 0},
        {"inf", PARSE_NOT_A_NUMBER, 0},
        {"-inf", PARSE_NOT_A_NUMBER, 0},
        {"infinity", PARSE_NOT_A_NUMBER, 0},
        {"0x1p3", PARSE_NOT_A_NUMBER, 0},
        {"12dB", PARSE_NOT_A_NUMBER, 0},
        {"", PARSE_NOT_A_NUMBER, 0},
        {" 1", PARSE_NOT_A_NUMBER, 0},
        {"1 ", PARSE_NOT_A_NUMBER, 0},
        {".", PARSE_NOT_A_NUMBER, 0},
    };
    for (const Case &c : cases) {
        // 42 lies inside the limits but is no row's value, so it survives only if a refused parse
        // leaves the output alone.
        double out = 42;
        EXPECT_EQ(parse_double_strict(c.text, -100, 100, &out), c.want) << '"' << c.text << '"';
        EXPECT_EQ(out, c.want == PARSE_OK ? c.value : 42) << '"' << c.text << '"';
    }
    double out = 0;
    // With the limits opened to the whole double range, a large but representable exponent passes.
    EXPECT_EQ(parse_double_strict("1e300", -DBL_MAX, DBL_MAX, &out), PARSE_OK);
    EXPECT_EQ(out, 1e300);
}

// A small table exercising every kind.
struct Settings {
    bool flag;
    int level;
    int count;
    unsigned width;
    size_t ratio;
    double rate;
    float gain;
    // Owned by this object and released with free(), so whatever is stored here must come from the
    // malloc family.
    char *name;
    std::string custom;
} settings;

// Handler of the --pair entry. That entry has no target pointer, so the handler writes to settings
// itself. A value without a colon, such as "ab", goes to option_refuse, whose result becomes the
// handler's own. The value must not be null, because a std::string is built from it.
bool parse_pair(const char *who, const struct option_def *opt, const char *value, struct option_error *err)
{
    if (std::string(value).find(':') == std::string::npos)
        return option_refuse(who, opt, value, err);
    settings.custom = value;
    return true;
}

// The two numbers after the kind are the inclusive limits for numeric kinds, but for
// OPTION_SET_INT the first is the value to store, here 3. The text after the target pointer
// replaces the standard range wording in a refusal. An OPTION_HELP entry is printed in the help,
// yet applying it is refused as unknown.
const option_def test_options[] = {
    {"--flag", false, nullptr, "set the flag", OPTION_SET_BOOL, 0, 0, &settings.flag, nullptr, nullptr},
    {"--loud", false, nullptr, "level 3\nand more", OPTION_SET_INT, 3, 0, &settings.level, nullptr, nullptr},
    {"--count", true, "<n>", "a count", OPTION_INT, 0, 2, &settings.count, "must be 0, 1 or 2", nullptr},
    {"--width", true, "<hz>", "a width", OPTION_UNSIGNED, 1, 4000000000.0, &settings.width, nullptr, nullptr},
    {"--ratio", true, nullptr, "a ratio", OPTION_SIZE, 1, 32, &settings.ratio, nullptr, nullptr},
    {"--rate", true, "<x>", "a rate", OPTION_DOUBLE, 0, 1, &settings.rate, nullptr, nullptr},
    {"--gain", true, "<db>", "a gain", OPTION_FLOAT, -10, 60, &settings.gain, nullptr, nullptr},
    {"--name", true, "<s>", "a name", OPTION_STRING, 0, 0, &settings.name, nullptr, nullptr},
    {"--pair", true, "<a>:<b>", "a pair", OPTION_CUSTOM, 0, 0, nullptr, "should be <a>:<b>", parse_pair},
    {"--device", true, "<id>", "handled elsewhere", OPTION_HELP, 0, 0, nullptr, nullptr, nullptr},
};
// Help text starts at column 20: "--count <n>" takes 11 characters, so 9 spaces follow it. The
// entry count comes from the array, so new rows are picked up without a change here.
const option_table table = {"test", "      test options", 20, test_options,
                            sizeof test_options / sizeof test_options[0]};

class OptionTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the reset, which overwrites the pointer and would leak the string.
        free(settings.name);
        settings = Settings{};
    }
    void TearDown() override
    {
        free(settings.name);
        // The next SetUp frees this pointer again, so leaving it dangling would cause a double
        // free.
        settings.name = nullptr;
    }
};

TEST_F(OptionTable, AppliesEachKind)
{
    option_error err{};
    EXPECT_TRUE(option_apply(&table, "--flag", nullptr, &err));
    EXPECT_TRUE(option_apply(&table, "loud", "yes", &err));  // bare name, flag with a true word
    EXPECT_TRUE(option_apply(&table, "--count", "2", &err));
    // Above the largest 32-bit signed int, so this fails if the value passes through an int on its
    // way.
    EXPECT_TRUE(option_apply(&table, "--width", "3000000000", &err));
    EXPECT_TRUE(option_apply(&table, "--ratio", "32", &err));
    EXPECT_TRUE(option_apply(&table, "rate", "0.5", &err));
    EXPECT_TRUE(option_apply(&table, "--gain", "-2.5", &err));
    EXPECT_TRUE(option_apply(&table, "--name", "first", &err));
    EXPECT_TRUE(option_apply(&table, "--name", "second", &err));  // replaces (ASan sees a leak otherwise)
    EXPECT_TRUE(option_apply(&table, "--pair", "a:b", &err));
    EXPECT_TRUE(settings.flag);
    EXPECT_EQ(settings.level, 3);
    EXPECT_EQ(settings.count, 2);
    EXPECT_EQ(settings.width, 3000000000u);
    EXPECT_EQ(settings.ratio, 32u);
    EXPECT_EQ(settings.rate, 0.5);
    EXPECT_EQ(settings.gain, -2.5f);
    EXPECT_STREQ(settings.name, "second");
    EXPECT_EQ(settings.custom, "a:b");

    // The first call left the flag true; clear it so that the check after "off" shows it was not
    // set again.
    settings.flag = false;
    EXPECT_TRUE(option_apply(&table, "--flag", "off", &err));  // a false word applies nothing
    EXPECT_FALSE(settings.flag);
}

TEST_F(OptionTable, RefusalsNameOptionValueAndRange)
{
    struct Case {
        const char *name, *value, *message;
    } cases[] = {
        {"--count", "3", "test: invalid value '3' for --count: must be 0, 1 or 2"},
        {"--count", "1x", "test: invalid value '1x' for --count: must be 0, 1 or 2"},
        {"--width", "0", "test: invalid value '0' for --width: must be a whole number from 1 to 4000000000"},
        {"--width", "-1", "test: invalid value '-1' for --width: must be a whole number from 1 to 4000000000"},
        {"--ratio", "abc", "test: invalid value 'abc' for --ratio: must be a whole number from 1 to 32"},
        {"--rate", "nan", "test: invalid value 'nan' for --rate: must be a number from 0 to 1"},
        {"--gain", "1e300", "test: invalid value '1e300' for --gain: must be a number from -10 to 60"},
        {"--pair", "ab", "test: invalid value 'ab' for --pair: should be <a>:<b>"},
        {"--count", nullptr, "test: option '--count' needs a value"},
        {"--flag", "maybe", "test: option '--flag' takes no value, not 'maybe'"},
        {"--device", "0", "test: unknown option '--device'"},
        {"--nothing", "0", "test: unknown option '--nothing'"},
    };
    for (const Case &c : cases) {
        // A fresh error for each row keeps an earlier message from satisfying a later comparison.
        option_error err{};
        EXPECT_FALSE(option_apply(&table, c.name, c.value, &err)) << c.name;
        EXPECT_STREQ(err.text, c.message);
    }
    // SetUp zeroed these fields, so zeros here mean the refused values were not stored.
    EXPECT_EQ(settings.count, 0);
    EXPECT_EQ(settings.width, 0u);
    EXPECT_EQ(settings.gain, 0.0f);
}

TEST_F(OptionTable, CommandLineFollowsTheSourceContract)
{
    std::vector<std::string> words = {"--count", "1", "--flag", "--count"};
    // These pointers refer to the strings' own buffers, so words must not be changed while argv is
    // in use.
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    int argc = (int)argv.size();
    int j = 0;
    EXPECT_TRUE(option_handle_argv(&table, argc, argv.data(), &j));
    EXPECT_EQ(j, 1);  // advanced to the value
    // The test moves the index by hand, as a caller's loop would: 2 is --flag, and 3 is the final
    // --count with nothing after it.
    j = 2;
    EXPECT_TRUE(option_handle_argv(&table, argc, argv.data(), &j));
    EXPECT_EQ(j, 2);  // no value: unchanged
    j = 3;
    EXPECT_FALSE(option_handle_argv(&table, argc, argv.data(), &j));  // last, needs a value
    EXPECT_EQ(j, 3);
    // Bare names are for configuration files, not command lines; help-only
    // entries belong to someone else.
    std::string bare = "count", one = "1", device = "--device";
    char *bare_argv[] = {bare.data(), one.data()};
    j = 0;
    EXPECT_FALSE(option_handle_argv(&table, 2, bare_argv, &j));
    char *device_argv[] = {device.data(), one.data()};
    EXPECT_FALSE(option_handle_argv(&table, 2, device_argv, &j));
    // Checked once for both refused calls, since neither may move the index.
    EXPECT_EQ(j, 0);
    EXPECT_EQ(settings.count, 1);
}

TEST_F(OptionTable, RefusedValueIsPrintedAndNotTaken)
{
    std::string opt = "--count", bad = "7";
    char *argv[] = {opt.data(), bad.data()};
    int j = 0;
    testing::internal::CaptureStderr();
    // Unlike option_apply, which leaves the message in the caller's struct, this call prints it
    // and adds the newline.
    EXPECT_FALSE(option_handle_argv(&table, 2, argv, &j));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "test: invalid value '7' for --count: must be 0, 1 or 2\n");
    EXPECT_EQ(j, 0);
}

TEST_F(OptionTable, HelpLinesPadToTheColumn)
{
    testing::internal::CaptureStdout();
    option_print_help(&table);
    // Empties stdio's buffer so the whole text is in the capture before it is read.
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Compares everything before --width exactly: the title, the empty line, the padding, and the
    // 20-space indent of a help text's second line.
    EXPECT_EQ(out.substr(0, out.find("--width")), "      test options\n"
                                                  "\n"
                                                  "--flag              set the flag\n"
                                                  "--loud              level 3\n"
                                                  "                    and more\n"
                                                  "--count <n>         a count\n");
    EXPECT_NE(out.find("--ratio             a ratio\n"), std::string::npos);  // value not shown
    EXPECT_NE(out.find("--pair <a>:<b>      a pair\n"), std::string::npos);
    EXPECT_NE(out.find("--device <id>       handled elsewhere\n\n"), std::string::npos);  // closing empty line
    // Pins the empty line to the very end; the search above would also match with more text after
    // it.
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
}

}  // namespace
