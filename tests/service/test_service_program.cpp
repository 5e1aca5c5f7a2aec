// skyloom as installed and run as a service, through the real program: the
// configuration file (the command line overrides it, later lines override
// earlier ones, every refusal names the file and line and exits 2), the
// shipped configuration, --version, the manual page made from the option
// tables, and automatic gain on an input without gain control.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs the built program through the shell and judges it by exit status, standard output and
// standard error. The suite makes one temporary directory and one generated recording, which the
// tests share; config() adds configuration files to that directory and run() returns a result with
// the captured output. Most tests pass the recording with --ifile, so a run needs no radio and
// ends by itself. The first character of the output tells the formats apart: '{' for JSON and '*'
// for raw.
struct result {
    int status;
    std::string out, err;
};

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class ServiceProgram : public ::testing::Test {
protected:
    static std::string dir, rec;
    // Runs once for the suite, because the recording is only read and can serve every test. The
    // fixed seed asks for the same signals on each run.
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/skyloom-service-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        rec = dir + "/sky.bin";
        std::string cmd =
            std::string(SIGGEN_BIN) + " --busy-sky 20 --duration 0.2 --seed 3 --output " + rec + " 2>/dev/null";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite()
    {
        std::string cmd = "rm -rf " + dir;
        // A directory that can't be removed is reported but does not fail the suite.
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
    std::string config(const std::string &name, const std::string &text)
    {
        std::string path = dir + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the program is started on it.
        std::ofstream(path) << text;
        return path;
    }
    result run(const std::string &args)
    {
        // Both files are overwritten by the next run, so their text is read into the result before
        // returning.
        std::string out = dir + "/out.txt", err = dir + "/err.txt";
        std::string cmd = std::string(SKYLOOM_BIN) + " " + args + " >" + out + " 2>" + err + " </dev/null";
        int raw = system(cmd.c_str());
        // system() returns a wait status, not an exit code. Without a normal exit the status
        // becomes -1, which no exit code from 0 to 255 can equal.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }
};
std::string ServiceProgram::dir, ServiceProgram::rec;

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(ServiceProgram, CommandLineOverridesTheFileAndLaterLinesEarlierOnes)
{
    std::string json = config("json.conf", "# messages as JSON\noutput = raw\noutput = json\n");
    result r = run("--config " + json + " --ifile " + rec);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out[0], '{') << "the file's last output line: JSON";

    r = run("--config " + json + " --ifile " + rec + " --output raw");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out[0], '*') << "the command line's --output wins";

    // Options before --config on the command line win too: the file comes first.
    r = run("--output raw --config " + json + " --ifile " + rec);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out[0], '*');
}

TEST_F(ServiceProgram, InputFromTheFileUnlessTheCommandLineNamesOne)
{
    std::string from_file = config("input.conf", "ifile = " + rec + "\noutput = raw\n");
    result r = run("--config " + from_file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.out.empty()) << "the file's ifile was decoded";

    // The file names a radio; the command line's --ifile is taken instead.
    std::string radio = config("radio.conf", "device-type = none\noutput = raw\n");
    // The file's device type and the command line's recording both name an input; output can only
    // appear if the recording was taken.
    r = run("--config " + radio + " --ifile " + rec);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
}

TEST_F(ServiceProgram, RefusalsNameFileAndLineAndExitTwo)
{
    struct refusal {
        const char *file;
        const char *text;
        const char *message;  // after "skyloom: <path>:"
    } cases[] = {
        {"unknown.conf", "output = raw\nbogus = 1\n", "2: unknown option 'bogus'"},
        {"value.conf", "# the fix depth\n\nnfix-crc = 5\n", "3: invalid value '5' for --nfix-crc: must be 0, 1 or 2"},
        {"gain.conf", "gain = loud\n", "1: invalid value 'loud' for --gain"},
        {"nested.conf", "config = other.conf\n", "1: a configuration file cannot name another"},
        {"syntax.conf", "stats\nfreq 1090000000\n",
         "2: not an option name (expected 'name = value'): 'freq 1090000000'"},
        {"switch.conf", "stats = often\n", "1: option '--stats' takes no value, not 'often'"},
    };
    // The recording given here is valid, so the configuration file is the one reason to stop, and
    // empty output shows that the refusal came before decoding.
    for (const refusal &c : cases) {
        std::string path = config(c.file, c.text);
        result r = run("--config " + path + " --ifile " + rec);
        EXPECT_EQ(r.status, 2) << c.file;
        EXPECT_TRUE(has(r.err, "skyloom: " + path + ":" + c.message)) << c.file << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << "nothing decoded after a refusal";
    }
    // A file that can't be opened has no line to name, but it ends with the same status 2.
    result r = run("--config " + dir + "/absent.conf --ifile " + rec);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "cannot read the configuration file '" + dir + "/absent.conf'")) << r.err;
}

TEST_F(ServiceProgram, ShippedConfigurationIsAccepted)
{
    // Every line of the configuration the package installs parses; the
    // command line's device type keeps the radio closed.
    result r = run(std::string("--config ") + SHIPPED_CONFIG + " --device-type none");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "invalid")) << r.err;
}

TEST_F(ServiceProgram, VersionAndManualPage)
{
    result r = run("--version");
    EXPECT_EQ(r.status, 0);
    // The whole output is compared, so an extra line or a missing newline fails too.
    EXPECT_EQ(r.out, std::string("skyloom ") + SKYLOOM_VERSION + "\n");

    result help = run("--help");
    result man = run("--man-page");
    ASSERT_EQ(man.status, 0);
    // 12 is the length of ".TH SKYLOOM " with its closing space; what follows on that line is left
    // unchecked.
    EXPECT_EQ(man.out.compare(0, 12, ".TH SKYLOOM "), 0);
    // Every option --help lists is in the manual page, as roff writes it.
    std::istringstream lines(help.out);
    std::string line;
    int options = 0;
    while (std::getline(lines, line)) {
        // Option lines start at the first column; headings and indented text are passed over.
        if (line.compare(0, 2, "--") != 0)
            continue;
        // If the line has no space, find() gives npos and substr() takes the whole line.
        std::string name = line.substr(0, line.find(' '));
        std::string roff;
        // Each hyphen gets a backslash, so "--nfix-crc" is looked up as "\-\-nfix\-crc".
        for (char ch : name)
            roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
        EXPECT_TRUE(has(man.out, roff)) << name;
        ++options;
    }
    // Without a lower bound, a change in the layout of --help could leave the loop with nothing to
    // check and the test would still pass.
    EXPECT_GT(options, 25);
    EXPECT_TRUE(has(man.out, ".SH CONFIGURATION FILE"));
}

TEST_F(ServiceProgram, AutomaticGainOnAFileIsOffWithAMessage)
{
    // --stats is given so that the missing gain lines checked below mean something.
    result r = run("--ifile " + rec + " --gain auto --output raw --stats");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "skyloom: automatic gain is off: the ifile source has no gain control")) << r.err;
    EXPECT_FALSE(r.out.empty()) << "decoding goes on";
    EXPECT_FALSE(has(r.err, "automatic gain changes")) << "no gain lines in --stats when the loop did not run";
}

}  // namespace
