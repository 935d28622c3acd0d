// Request documents are built by concatenation, element by element, in the servers' order.
#include "requestdoc.h"

#include <initializer_list>

namespace floorlink {

std::string argument(const char* text) {
  std::string s = text ? text : "(null)";
  // Only the end moves, so leading blanks stay: "  S1 \t" becomes "  S1", and a text of nothing
  // but blanks becomes empty.
  std::size_t end = s.size();
  while (end > 0 && (s[end - 1] == ' ' || (s[end - 1] >= '\t' && s[end - 1] <= '\r'))) --end;
  s.resize(end);
  return s;
}

namespace {

struct Substitution {
  char byte;
  const char* with;
};

// Looks at each input byte once and never at what it has inserted, so the '&' of an inserted
// "&lt;" is not escaped again: "<&" gives "&lt;&amp;".
std::string substitute(std::string out, const std::string& text, std::initializer_list<Substitution> table) {
  out.reserve(out.size() + text.size());
  for (char c : text) {
    const Substitution* hit = nullptr;
    for (const Substitution& s : table)
      if (s.byte == c) hit = &s;
    if (hit) out += hit->with;
    else out += c;
  }
  return out;
}

}  // namespace

std::string escapeXml(const std::string& value) {
  return substitute("", value, {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}});
}

std::string element(const char* name, const std::string& value) {
  return std::string("<") + name + ">" + escapeXml(value) + "</" + name + ">";
}

// Works on the finished document, after element() has escaped the values: "a&b" is "a&amp;b" there
// and "a%26amp;b" in the body.
std::string formBody(const std::string& document) {
  return substitute("message=", document, {{'%', "%25"}, {'&', "%26"}, {'+', "%2B"}});
}

std::vector<std::string> splitSfcList(const std::string& list) {
  std::vector<std::string> items;
  std::size_t from = 0;
  for (std::size_t at; (at = list.find(';', from)) != std::string::npos; from = at + 1) items.push_back(list.substr(from, at - from));
  // The rest behind the last ';' is an item even when empty: "A;" gives "A" and "", and "" gives
  // one empty item.
  items.push_back(list.substr(from));
  return items;
}

std::vector<std::pair<std::string, std::string>> splitMeasures(const std::string& list) {
  std::vector<std::pair<std::string, std::string>> measures;
  for (const std::string& item : splitSfcList(list)) {
    if (item.empty()) continue;
    // Later colons belong to the value: "a:b:c" gives "a" and "b:c".
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos)
      measures.emplace_back("", item);
    else
      measures.emplace_back(item.substr(0, colon), item.substr(colon + 1));
  }
  return measures;
}

}  // namespace floorlink
