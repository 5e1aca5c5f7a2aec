// The configuration file and the manual page (see service.h).
#include "service.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config_file.h"
#include "options.h"
#include "sources.h"

namespace {

constexpr int EXIT_USAGE = 2;

// Ignores case; `words` must end with a null pointer.
bool is_word(const char *value, const char *const *words)
{
    for (; *words; ++words)
        if (!strcasecmp(value, *words))
            return true;
    return false;
}

// A source without an option table takes the option through its
// HandleOption, as from a command line "--key value".
bool apply_through_handler(const struct source_ops *s, const char *key, const char *value, struct option_error *err)
{
    // These words matter only for an option that turns out to be a switch; a value the handler
    // consumes is not compared with them.
    static const char *const no[] = {"false", "no", "off", "0", nullptr};
    static const char *const yes[] = {"true", "yes", "on", "1", nullptr};
    std::string name = std::string("--") + key;
    // Imitates a command line for the handler: for key "x" and value "5" it sees {"skyloom",
    // "--x", "5"} with j at 1. Without a value argc is 2, so the null in the value's place lies
    // beyond the count.
    char *argv[] = {(char *)"skyloom", name.data(), (char *)value, nullptr};
    int argc = value ? 3 : 2;
    int j = 1;
    if (!s->handleOption(argc, argv, &j)) {
        snprintf(err->text, sizeof err->text, "skyloom: unknown option '%s', or a value the %s source refused", key,
                 s->name);
        return false;
    }
    // A handler that consumes the value advances j to 2; j still at 1 means it left the value
    // alone. "yes" after a switch is then accepted as turning it on, while "no" is refused with
    // the hint, since the handler has no way to be told off.
    if (value && j == 1 && !is_word(value, yes)) {
        // A switch: it took no value.
        snprintf(err->text, sizeof err->text, "%s: option '%s' takes no value, not '%s'%s", s->name, name.c_str(),
                 value, is_word(value, no) ? " (leave the line out to keep it off)" : "");
        return false;
    }
    return true;
}

// The callback configApply gets for the file's entries. apply_option goes first and its message in
// *err stands, unless the fallback to the source's handler applies.
bool apply_config_option(const char *key, const char *value, struct option_error *err)
{
    // Caught before apply_option, so a file cannot start the reading of a second one. Keys come
    // without the leading dashes.
    if (!strcmp(key, "config")) {
        snprintf(err->text, sizeof err->text, "skyloom: a configuration file cannot name another ('config')");
        return false;
    }
    if (apply_option(key, value, err))
        return true;
    const struct source_ops *s = app_opts.source;
    const struct option_table *own = skyloomOptionTable();
    // The handler is tried only for a name that is not skyloom's own, so a bad value for an own
    // option keeps its own message and is not offered to the source. A source with a table was
    // already covered by apply_option, and the null source has no options to offer.
    if (!option_find(own, key) && s && !s->options && s->type != SDR_NONE)
        return apply_through_handler(s, key, value, err);
    return false;
}

bool given(int argc, char **argv, const char *name)
{
    for (int j = 1; j < argc; ++j)
        if (!strcmp(argv[j], name))
            return true;
    return false;
}

}  // namespace

int configLoadAndSelectSource(int argc, char **argv)
{
    const char *path = nullptr;
    // Stops one word before the end so that argv[++j] is a real word; a closing "--config" without
    // a file is not picked up here. The increment also steps over the path, so it is not itself
    // compared with "--config". A later file replaces an earlier one.
    for (int j = 1; j + 1 < argc; ++j)
        if (!strcmp(argv[j], "--config"))
            path = argv[++j];
    if (!path)
        return select_source(argc, argv);

    struct config_file cfg;
    struct option_error err = {};
    if (!configRead(path, &cfg, &err)) {
        fprintf(stderr, "%s\n", err.text);
        return EXIT_USAGE;
    }
    // The command line's choice of input wins; else the file's.
    int rc;
    // Whichever branch runs, the source is selected before configApply, because apply_option needs
    // it to find the source's options. If the command line names an input, the file's device-type
    // and ifile have no say in the selection.
    if (given(argc, argv, "--device-type") || given(argc, argv, "--ifile") || given(argc, argv, "--list-kernels")) {
        rc = select_source(argc, argv);
    } else {
        // The file's input choice is turned into a small command line, so select_source applies
        // the same precedence to it. The entry device-type = rtlsdr becomes "--device-type"
        // "rtlsdr", which with argv[0] makes an argc of 3. Entries without a value are passed over
        // here.
        std::vector<std::string> words;
        for (size_t i = 0; i < cfg.count; ++i) {
            const struct config_entry &e = cfg.entries[i];
            if ((!strcmp(e.key, "device-type") || !strcmp(e.key, "ifile")) && e.value) {
                words.push_back(std::string("--") + e.key);
                words.push_back(e.value);
            }
        }
        // The pointers are taken only once `words` is complete: a later push_back could move the
        // strings and leave them dangling. The closing null is not part of the argc passed on.
        std::vector<char *> args = {argv[0]};
        for (std::string &w : words)
            args.push_back(w.data());
        args.push_back(nullptr);
        rc = select_source((int)args.size() - 1, args.data());
    }
    // A negative rc means go on, so the file's options are applied only after a successful
    // selection; an exit status from select_source is passed through unchanged. Both ways lead to
    // configFree.
    if (rc < 0 && !configApply(&cfg, apply_config_option, &err)) {
        fprintf(stderr, "%s\n", err.text);
        rc = EXIT_USAGE;
    }
    configFree(&cfg);
    return rc;
}

namespace {

// Text for roff: a leading dot or quote escaped, backslashes and hyphens escaped.
std::string roff(const char *text)
{
    // Each input character is translated once, so the added backslashes are not escaped again:
    // "--gain" becomes "\-\-gain". A dot or quote opening a line gets a zero-width "\&" in front,
    // because roff would take that line for a request; inside a line it stays as it is.
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (*p == '\\')
            out += "\\e";
        else if (*p == '-')
            out += "\\-";
        else if ((*p == '.' || *p == '\'') && (p == text || p[-1] == '\n'))
            out += "\\&", out += *p;
        else
            out += *p;
    }
    return out;
}

// One .TP entry per option, in table order. .BI joins its arguments without a gap, so the blank
// before the argument name sits inside the first quoted string.
void print_table(FILE *out, const struct option_table *table)
{
    for (size_t i = 0; i < table->count; ++i) {
        const struct option_def *opt = &table->options[i];
        if (opt->arg)
            fprintf(out, ".TP\n.BI \"%s \" \"%s\"", roff(opt->name).c_str(), roff(opt->arg).c_str());
        else
            fprintf(out, ".TP\n.B %s", roff(opt->name).c_str());
        // Works on a copy, as the table is constant. With line breaks made blanks the help fills
        // as one paragraph, and only its very first character can need the line-start escape.
        std::string help = opt->help;
        for (char &c : help)
            if (c == '\n')
                c = ' ';
        fprintf(out, "\n%s\n", roff(help.c_str()).c_str());
    }
}

// A source without a table: its help text, as it prints it.
void print_source_help(FILE *out, const struct source_ops *s)
{
    // showHelp prints to standard output, so descriptor 1 is pointed at a temporary file while it
    // runs. Text already buffered must leave first, or it would land in that file; this matters
    // when `out` is stdout itself.
    fflush(stdout);
    FILE *tmp = tmpfile();
    int saved = dup(STDOUT_FILENO);
    // Without the temporary file or the saved descriptor nothing is redirected, and the section
    // keeps just its heading.
    if (!tmp || saved < 0) {
        if (tmp)
            fclose(tmp);
        return;
    }
    dup2(fileno(tmp), STDOUT_FILENO);
    s->showHelp();
    // The help must reach the temporary file before descriptor 1 is switched back; left in the
    // buffer, it would go to the real output.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    rewind(tmp);
    fprintf(out, ".PP\n.nf\n");
    char line[512];
    // A line over 511 characters arrives in pieces. A piece that opens with a dot is escaped as if
    // it began a line, which does not show, since "\&" has no width.
    while (fgets(line, sizeof line, tmp))
        fputs(roff(line).c_str(), out);
    fprintf(out, ".fi\n");
    fclose(tmp);
}

}  // namespace

// The fixed texts are written as finished roff and do not pass through roff(), so a new hyphen or
// backslash in them must be escaped by hand. They are also printf formats, where a literal percent
// sign has to be doubled.
void printManPage(FILE *out)
{
    fprintf(out, ".TH SKYLOOM 1 \"\" \"skyloom %s\" \"User Commands\"\n", SKYLOOM_VERSION);
    fprintf(out, ".SH NAME\nskyloom \\- 1090 MHz Mode S and Mode A/C receiver\n");
    fprintf(out, ".SH SYNOPSIS\n.B skyloom\n[\\fIoptions\\fR]\n");
    fprintf(out, ".SH DESCRIPTION\n"
                 "skyloom takes I/Q samples from an SDR (RTL\\-SDR, bladeRF, HackRF, LimeSDR, any SoapySDR device) or "
                 "from a recording, finds and decodes Mode S replies (ADS\\-B extended squitter included) and Mode A/C "
                 "replies, and writes one line per message on standard output, or serves them over the network.\n");
    fprintf(out, ".SH OPTIONS\n");
    print_table(out, skyloomOptionTable());
    unsigned count = 0;
    const struct source_ops *table = sourceTable(&count);
    for (unsigned i = 0; i < count; ++i) {
        const struct source_ops &s = table[i];
        // The page describes this build: device types not compiled in are left out, and so is the
        // null source.
        if (!s.available || s.type == SDR_NONE)
            continue;
        fprintf(out, ".SS Options of the %s source (\\-\\-device\\-type %s)\n", s.name, s.name);
        if (s.options)
            print_table(out, s.options);
        else
            print_source_help(out, &s);
    }
    fprintf(out,
            ".SH CONFIGURATION FILE\n"
            "With \\fB\\-\\-config\\fR \\fIFILE\\fR, skyloom reads its options from \\fIFILE\\fR before the command "
            "line, which overrides them. One option a line: \\fIname\\fR = \\fIvalue\\fR, with the option's name "
            "without its leading \\-\\-, and the value as it would follow the option on the command line. A name "
            "alone, or \\fIname\\fR = yes, turns a switch on. Lines starting with # are comments. A value may be put "
            "in double quotes to keep blanks at its ends. An unknown name or a refused value stops skyloom with a "
            "message naming the file and the line (exit status 2).\n"
            ".PP\n.nf\n# /etc/skyloom.conf\ndevice\\-type = rtlsdr\ngain = auto\nnet\n.fi\n");
    fprintf(out, ".SH AUTOMATIC GAIN\n"
                 "With \\fB\\-\\-gain auto\\fR (or \\fB\\-\\-adaptive\\-gain\\fR beside a starting \\fB\\-\\-gain\\fR) "
                 "skyloom steps the tuner gain itself: down at once while replies clip (too much of the signal above "
                 "\\-3 dBFS), and otherwise slowly, every few seconds at most, to keep the range from the noise floor "
                 "to full scale near \\fB\\-\\-adaptive\\-range\\-target\\fR. Each change is logged with the new gain "
                 "and counted in \\fB\\-\\-stats\\fR.\n");
    fprintf(out, ".SH EXIT STATUS\n0 at the end of the input or after a stop signal; 1 when the input cannot be "
                 "opened or read or the output fails; 2 for a usage error.\n");
    fprintf(out, ".SH FILES\n.TP\n.I /etc/skyloom.conf\nthe configuration of the skyloom service (its systemd unit "
                 "runs \\fBskyloom \\-\\-config /etc/skyloom.conf\\fR).\n");
    fprintf(out, ".SH SEE ALSO\n.BR skyloom\\-siggen (1),\n.BR systemctl (1)\n");
}
