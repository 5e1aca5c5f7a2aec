// Test helpers for program output: a whole file as a string, and its
// non-empty lines.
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
