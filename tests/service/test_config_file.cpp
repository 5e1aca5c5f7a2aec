// Configuration files: the syntax (comments, blanks, quotes, switches), every
// refusal naming the file and the line, and the order in which the entries
// are applied (file order, the last one winning).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "config_file.h"

namespace {

// Runs the configuration reader on a temporary file: load() writes the text, configRead parses it
// into cfg, and configApply sends the entries through apply_test to option_apply, which stores
// them in the three variables here by way of test_options. The variables are shared by the tests,
// so the fixture resets them and makes a new file before each one. Tests check the returned error
// text, the variables, and cfg itself for line numbers and null values.
int level = 0;
bool verbose = false;
char *name = nullptr;

// The 0 and 9 in the --level row are its accepted bounds, which is why 12 and 10 are refused
// below.
const struct option_def test_options[] = {
    {"--level", true, "<n>", "a number", OPTION_INT, 0, 9, &level, nullptr, nullptr},
    {"--verbose", false, nullptr, "a switch", OPTION_SET_BOOL, 0, 0, &verbose, nullptr, nullptr},
    {"--name", true, "<text>", "a text", OPTION_STRING, 0, 0, &name, nullptr, nullptr},
};
const struct option_table test_table = {"skyloom", nullptr, 20, test_options, 3};

bool apply_test(const char *key, const char *value, struct option_error *err)
{
    return option_apply(&test_table, key, value, err);
}

class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        level = 0;
        verbose = false;
        free(name);
        name = nullptr;
        char tmpl[] = "/tmp/skyloom-config-XXXXXX";
        // mkstemp writes the final name into tmpl, so tmpl must be a writable array. Only the name
        // is kept; write() opens the file again by path.
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
    }
    void TearDown() override
    {
        configFree(&cfg);
        unlink(path.c_str());
        free(name);
        name = nullptr;
    }
    void write(const std::string &text)
    {
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Writing by size keeps an embedded NUL, which a string function would stop at.
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    // Reads and applies; the error text (empty when both succeed).
    std::string load(const std::string &text)
    {
        write(text);
        struct option_error err = {};
        // One test may load several texts, so the entries of the previous load are released first.
        configFree(&cfg);
        // A read that fails skips configApply, so a syntax error leaves the variables as they
        // were.
        if (!configRead(path.c_str(), &cfg, &err) || !configApply(&cfg, apply_test, &err))
            return err.text;
        return "";
    }
    std::string path;
    struct config_file cfg = {};
};

TEST_F(ConfigFile, CommentsBlanksQuotesAndSwitches)
{
    EXPECT_EQ(load("# a comment\n"
                   "\n"
                   "   # indented comment\n"
                   "  level   =   7  \r\n"
                   "verbose\n"
                   "name = \"  two words # not a comment \"\n"),
              "");
    EXPECT_EQ(level, 7);
    EXPECT_TRUE(verbose);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "  two words # not a comment ");
    // Skipped lines make no entry but still count: level is the first entry, yet its line is 4.
    ASSERT_EQ(cfg.count, 3u);
    EXPECT_EQ(cfg.entries[0].line, 4u);
    EXPECT_EQ(cfg.entries[1].value, nullptr);
    EXPECT_EQ(cfg.entries[2].line, 6u);

    // A switch set to no stays off; the last line wins; no final newline is needed.
    verbose = false;
    EXPECT_EQ(load("verbose = no\nlevel = 2\nlevel = 5"), "");
    EXPECT_FALSE(verbose);
    EXPECT_EQ(level, 5);
}

TEST_F(ConfigFile, EveryRefusalNamesTheFileAndTheLine)
{
    struct refusal {
        std::string text;
        const char *message;  // after "skyloom: <path>:"
    } cases[] = {
        {"level = 3\nwidth = 4\n", "2: unknown option 'width'"},
        {"\n\nlevel = 12\n", "3: invalid value '12' for --level: must be a whole number from 0 to 9"},
        {"level = three\n", "1: invalid value 'three' for --level"},
        {"level\n", "1: option '--level' needs a value"},
        {"level =\n", "1: no value after '=' for 'level'"},
        {"# ok\n= 5\n", "2: no option name before '='"},
        {"lev el = 5\n", "1: not an option name (expected 'name = value'): 'lev el'"},
        {"--level = 5\n", "1: write option names without the leading '--': '--level'"},
        {"name = \"open\n", "1: a value that opens a double quote must end with one"},
        {"verbose = maybe\n", "1: option '--verbose' takes no value, not 'maybe'"},
        {std::string("level = 1\nlevel\0= 2\n", 21), "2: a NUL character in the line"},
    };
    for (const refusal &c : cases) {
        const std::string &text = c.text;
        std::string err = load(text);
        std::string want = "skyloom: " + path + ":" + c.message;
        // Only the start is compared, so a case may leave out the end of a long message, as the
        // one for 'three' does.
        EXPECT_EQ(err.compare(0, want.size(), want), 0) << "file:\n" << text << "\nmessage: " << err;
    }
}

TEST_F(ConfigFile, MissingFileIsNamed)
{
    struct option_error err = {};
    EXPECT_FALSE(configRead("/nonexistent/skyloom.conf", &cfg, &err));
    EXPECT_STREQ(err.text, "skyloom: cannot read the configuration file '/nonexistent/skyloom.conf': No such file "
                           "or directory");
    EXPECT_EQ(cfg.count, 0u);
    // Two calls here and a third in TearDown: freeing an already freed config must do nothing.
    configFree(&cfg);
    configFree(&cfg);
}

TEST_F(ConfigFile, AppliesInFileOrderAndStopsAtTheFirstRefusal)
{
    // 10 is well-formed text, so the read succeeds and the refusal comes while applying, after 4
    // is stored.
    EXPECT_NE(load("level = 4\nlevel = 10\nverbose\n"), "");
    EXPECT_EQ(level, 4) << "the lines before the refusal were applied";
    EXPECT_FALSE(verbose) << "nothing after it";
}

}  // namespace
