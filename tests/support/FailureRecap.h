#pragma once
// The words the end of a test program's output recaps for one failed
// assertion (tests/TestMain.cpp prints them as "[  RECAP   ]" lines).
//
//   for (const std::string& words : testsupport::failureRecap(part.message()))
//       std::printf("[  RECAP   ] %s.%s: %s\n", suite, test, words.c_str());
//
// A case that runs a child test program (the skin suites, the X11 cases)
// fails with the child's whole output in its message, its start-up log
// first: the recap gives what the child itself said failed, its own recap
// lines, or, when it ended before it could print them (a crash, a kill),
// its assertions' failure reports. Any other message is recapped as it is.
// Each entry is one line, shortened to 1200 characters.

#include <string>
#include <vector>

namespace testsupport {

// How a test program's recap lines begin.
inline const std::string& recapMark()
{
    static const std::string mark = "[  RECAP   ] ";
    return mark;
}

// The recap's first line, after the mark.
inline const std::string& recapHeading()
{
    static const std::string heading = "what the failed cases said:";
    return heading;
}

namespace recapdetail {

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = text.find('\n', at);
        result.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return result;
}

inline bool startsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

inline bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

inline std::string oneLine(std::string words)
{
    for (char& c : words)
        if (c == '\n' || c == '\r')
            c = ' ';
    if (words.size() > 1200)
        words = words.substr(0, 1200) + " ...";
    return words;
}

} // namespace recapdetail

inline std::vector<std::string> failureRecap(const std::string& message)
{
    using namespace recapdetail;
    const std::vector<std::string> all = lines(message);
    std::vector<std::string> told;
    // The child's own recap, but for its heading.
    for (const std::string& line : all)
        if (startsWith(line, recapMark()) && line != recapMark() + recapHeading())
            told.push_back(oneLine("the child said: " + line.substr(recapMark().size())));
    if (!told.empty())
        return told;
    // No recap: the child's failure reports as Google Test printed them, a
    // "file:line: Failure" line and the assertion's words up to the next
    // line of Google Test's own.
    for (size_t i = 0; i < all.size(); ++i) {
        if (!endsWith(all[i], ": Failure"))
            continue;
        std::string words = all[i];
        for (size_t j = i + 1; j < all.size() && j <= i + 12 && !startsWith(all[j], "["); ++j)
            words += " " + all[j];
        told.push_back(oneLine("the child failed: " + words));
    }
    if (!told.empty())
        return told;
    return {oneLine(message)};
}

} // namespace testsupport
