// Reading the page back in tests: its tags, its links and ids.
#pragma once

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace reportfixture {

// Every tag's name in order, "/td" for a closing one, "!DOCTYPE" for the doctype.
inline std::vector<std::string> tagNames(const std::string& page)
{
    std::vector<std::string> names;
    for (size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
        size_t end = at + 1;
        if (end < page.size() && page[end] == '/')
            ++end;
        while (end < page.size() && (std::isalnum(static_cast<unsigned char>(page[end])) || page[end] == '!'))
            ++end;
        const std::string name = page.substr(at + 1, end - at - 1);
        names.push_back(name);
    }
    return names;
}

// The values of every attribute of that name, e.g. all hrefs.
inline std::vector<std::string> attributeValues(const std::string& page, const std::string& attribute)
{
    std::vector<std::string> values;
    const std::string key = " " + attribute + "=\"";
    for (size_t at = page.find(key); at != std::string::npos; at = page.find(key, at + 1)) {
        const size_t from = at + key.size();
        values.push_back(page.substr(from, page.find('"', from) - from));
    }
    return values;
}

// The tags the page is made of; anything else in it came from where it should not.
inline const std::set<std::string>& allowedTags()
{
    static const std::set<std::string> tags = {
        "!DOCTYPE", "html", "head", "meta", "title", "style", "body", "h1", "h2", "h3", "p", "table", "tr", "th",
        "td", "span", "i", "b", "a", "ul", "li", "div", "svg", "rect", "path", "polyline", "text", "details", "summary"};
    return tags;
}

} // namespace reportfixture
