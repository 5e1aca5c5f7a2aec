// Configuration files (see config_file.h).
#include "config_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Carriage return counts as blank, so a file with CRLF line ends reads like one with plain
// newlines.
bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

bool key_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// text[0 .. n) without blanks at both ends, as [*from, *to).
void trim(const char *text, size_t n, size_t *from, size_t *to)
{
    // Half-open bounds: text of blanks alone ends with a == b == n, which callers read as empty.
    size_t a = 0, b = n;
    while (a < b && blank(text[a]))
        ++a;
    while (b > a && blank(text[b - 1]))
        --b;
    *from = a;
    *to = b;
}

// Makes a terminated heap copy that the caller frees. The source needs no terminator, and n == 0
// gives an empty string, so null means only that malloc failed.
char *copy(const char *text, size_t n)
{
    char *s = static_cast<char *>(malloc(n + 1));
    if (s) {
        memcpy(s, text, n);
        s[n] = 0;
    }
    return s;
}

// Always returns false, so a caller can report and fail in one return statement. A null what
// leaves out the quoted part.
bool line_error(struct option_error *err, const char *path, unsigned line, const char *why, const char *what)
{
    snprintf(err->text, sizeof err->text, "skyloom: %s:%u: %s%s%s%s", path, line, why, what ? " '" : "",
             what ? what : "", what ? "'" : "");
    return false;
}

// One line (without its newline) into *cfg; false with *err on a syntax error.
bool read_line(const char *path, unsigned number, const char *text, size_t n, struct config_file *cfg, size_t *capacity,
               struct option_error *err)
{
    size_t from, to;
    trim(text, n, &from, &to);
    // '#' starts a comment only as the first non-blank character; in "name = a # b" the value is
    // "a # b".
    if (from == to || text[from] == '#')
        return true;
    // Keys and values are handed on as C strings, which a NUL would cut short without notice.
    if (memchr(text, 0, n))
        return line_error(err, path, number, "a NUL character in the line", nullptr);
    // The first '=' splits the line and later ones belong to the value: "a = b=c" gives key "a"
    // and value "b=c".
    const char *eq = static_cast<const char *>(memchr(text + from, '=', to - from));
    size_t key_end = eq ? (size_t)(eq - text) : to;
    size_t kf, kt;
    trim(text + from, key_end - from, &kf, &kt);
    // trim() counted from text + from; shift both offsets back to the start of the line.
    kf += from;
    kt += from;
    std::string_view key(text + kf, kt - kf);
    if (key.empty())
        return line_error(err, path, number, "no option name before '='", nullptr);
    for (char c : key)
        if (!key_char(c)) {
            std::string name(key);
            return line_error(err, path, number, "not an option name (expected 'name = value'):", name.c_str());
        }
    if (key.size() > 2 && key[0] == '-' && key[1] == '-') {
        std::string name(key);
        return line_error(err, path, number, "write option names without the leading '--':", name.c_str());
    }

    // Stays null when the line has no '=', which keeps a bare name distinct from name = "", whose
    // value is an empty string.
    char *value = nullptr;
    if (eq) {
        size_t vf, vt;
        trim(eq + 1, (size_t)(text + to - (eq + 1)), &vf, &vt);
        const char *v = eq + 1 + vf;
        size_t len = vt - vf;
        // Quotes keep blanks at the ends of a value. Just the outer pair is removed and nothing
        // inside is unescaped. The length test stops a lone quote from serving as both opener and
        // closer.
        if (len && v[0] == '"') {
            if (len < 2 || v[len - 1] != '"')
                return line_error(err, path, number, "a value that opens a double quote must end with one", nullptr);
            ++v;
            len -= 2;
        } else if (len == 0) {
            std::string name(key);
            return line_error(err, path, number, "no value after '=' for", name.c_str());
        }
        value = copy(v, len);
        if (!value)
            return line_error(err, path, number, "out of memory", nullptr);
    }
    if (cfg->count == *capacity) {
        size_t more = *capacity ? 2 * *capacity : 16;
        // Kept apart from cfg->entries: when realloc fails the old array is still valid and
        // configFree() must be able to find it.
        void *grown = realloc(cfg->entries, more * sizeof(struct config_entry));
        if (!grown) {
            free(value);
            return line_error(err, path, number, "out of memory", nullptr);
        }
        cfg->entries = static_cast<struct config_entry *>(grown);
        *capacity = more;
    }
    // This slot is not counted until count++ below, and configFree() stops at count, so a failed
    // key copy has to free the value here.
    struct config_entry &e = cfg->entries[cfg->count];
    e.key = copy(key.data(), key.size());
    e.value = value;
    e.line = number;
    if (!e.key) {
        free(value);
        return line_error(err, path, number, "out of memory", nullptr);
    }
    cfg->count++;
    return true;
}

}  // namespace

// On failure *out is left empty and err holds the message, so the caller has nothing to free.
bool configRead(const char *path, struct config_file *out, struct option_error *err)
{
    *out = {};
    FILE *f = fopen(path, "r");
    if (!f) {
        snprintf(err->text, sizeof err->text, "skyloom: cannot read the configuration file '%s': %s", path,
                 strerror(errno));
        return false;
    }
    out->path = copy(path, strlen(path));
    size_t capacity = 0;
    char *line = nullptr;
    size_t line_size = 0;
    unsigned number = 0;
    bool ok = out->path != nullptr;
    if (!ok)
        snprintf(err->text, sizeof err->text, "skyloom: out of memory reading '%s'", path);
    ssize_t n;
    // getline() reuses and grows one buffer, freed after the loop. It returns -1 at end of file
    // and on a read error alike, hence the ferror() check below.
    while (ok && (n = getline(&line, &line_size, f)) >= 0) {
        ++number;
        size_t len = (size_t)n;
        if (len && line[len - 1] == '\n')
            --len;
        ok = read_line(path, number, line, len, out, &capacity, err);
    }
    if (ok && ferror(f)) {
        snprintf(err->text, sizeof err->text, "skyloom: error reading the configuration file '%s': %s", path,
                 strerror(errno));
        ok = false;
    }
    free(line);
    fclose(f);
    if (!ok)
        configFree(out);
    return ok;
}

// Also takes a partly read configuration. Resetting the struct makes a second call do nothing.
void configFree(struct config_file *cfg)
{
    for (size_t i = 0; i < cfg->count; ++i) {
        free(cfg->entries[i].key);
        free(cfg->entries[i].value);
    }
    free(cfg->entries);
    free(cfg->path);
    *cfg = {};
}

// Applies entries in file order, repeated names included, and stops at the first refusal; entries
// before it stay applied.
bool configApply(const struct config_file *cfg, config_apply_fn apply, struct option_error *err)
{
    for (size_t i = 0; i < cfg->count; ++i) {
        const struct config_entry &e = cfg->entries[i];
        // Cleared for each entry, so an empty text reliably means that apply gave no reason.
        struct option_error why = {};
        if (apply(e.key, e.value, &why))
            continue;
        // "skyloom: invalid value ..." reads "skyloom: <path>:<line>: invalid value ...".
        const char *text = why.text[0] ? why.text : "refused";
        if (!strncmp(text, "skyloom: ", 9))
            text += 9;
        std::string message = std::string("skyloom: ") + cfg->path + ":" + std::to_string(e.line) + ": " + text;
        snprintf(err->text, sizeof err->text, "%s", message.c_str());
        return false;
    }
    return true;
}
