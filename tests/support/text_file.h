// Test helpers for program output: a whole file as a string, its non-empty
// lines, and one member of a JSON line.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The whole file (empty when it cannot be read).
inline std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The non-empty lines of a text, without their line ends ("\n" or "\r\n").
inline std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> v;
    std::stringstream ss(s);
    std::string l;
    while (std::getline(ss, l)) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        if (!l.empty())
            v.push_back(l);
    }
    return v;
}

// The raw text of a JSON line's member (a string without its quotes), or ""
// when the line has no such member.
inline std::string json_member(const std::string &line, const std::string &key)
{
    std::string k = "\"" + key + "\":";
    size_t at = line.find(k);
    if (at == std::string::npos)
        return "";
    at += k.size();
    if (line[at] == '"') {
        size_t end = line.find('"', at + 1);
        return line.substr(at + 1, end - at - 1);
    }
    size_t end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
}
