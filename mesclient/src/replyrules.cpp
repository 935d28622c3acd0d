// The reply rules on byte strings: every pattern starts with a byte below 0x40, which is never the
// second byte of a double-byte character, so a byte match always starts on a character boundary.
#include "replyrules.h"

#include <algorithm>
#include <vector>

namespace floorlink {

// The search resumes in the source behind each match, so inserted text is never scanned again and
// `with` may contain `what`: replacing "a" by "aa" in "a" gives "aa".
std::string replaceAll(const std::string& text, const std::string& what, const std::string& with) {
  // An empty pattern would match without moving `from`, and the loop would not end.
  if (what.empty()) return text;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size()) {
    out.append(text, from, at - from);
    out += with;
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::size_t countOccurrences(const std::string& text, const std::string& what) {
  if (what.empty()) return 0;
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// Marks the bytes of the quoted texts first, then accepts a match that touches no marked byte.
// With "[A139]" quoted, 139 is found in "139 [A139]" at 0, but not in "[A139]" alone.
bool containsOutside(const std::string& text, const std::string& what, std::initializer_list<std::string> quoted) {
  std::vector<bool> covered(text.size(), false);
  for (const std::string& q : quoted) {
    if (q.empty()) continue;
    for (std::size_t at = text.find(q); at != std::string::npos; at = text.find(q, at + q.size()))
      std::fill(covered.begin() + static_cast<std::ptrdiff_t>(at),
                covered.begin() + static_cast<std::ptrdiff_t>(at + q.size()), true);
  }
  // Steps by one byte, not by the pattern's size: a match refused for touching a marked byte may
  // overlap a free one.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    if (std::none_of(covered.begin() + static_cast<std::ptrdiff_t>(at),
                     covered.begin() + static_cast<std::ptrdiff_t>(at + what.size()), [](bool c) { return c; }))
      return true;
  return false;
}

std::string removeLineBreaks(const std::string& reply) { return replaceAll(replaceAll(reply, "\n", ""), "\r", ""); }

bool isServerError(const std::string& reply) { return reply.find("<SFDM_ERROR>") != std::string::npos; }

std::string serverErrorText(const std::string& reply) {
  std::string text = reply;
  for (const char* token : {"<SFDM_ERROR>", "</SFDM_ERROR>", "<MESSAGE>", "</MESSAGE>"}) text = replaceAll(text, token, "");
  return text;
}

// Only the first occurrences are compared, so "</T><T>v</T>" has no value although a full pair
// follows. "<T></T>" gives an empty value, not nullopt.
std::optional<std::string> tagValue(const std::string& reply, const std::string& tag) {
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  const std::size_t begin = reply.find(open), end = reply.find(close);
  if (begin == std::string::npos || end == std::string::npos || begin >= end) return std::nullopt;
  // The tag names hold no '<', so the closing tag cannot start inside the opening one.
  const std::size_t valueBegin = begin + open.size();
  return reply.substr(valueBegin, end - valueBegin);
}

// Line breaks go first, so a tag split by one still matches. The error test precedes the tag: a
// reply holding both is a failure.
ReplyOutcome applyReplyRules(const std::string& reply, const std::string& tag) {
  const std::string r = removeLineBreaks(reply);
  if (isServerError(r)) return {false, serverErrorText(r)};
  if (auto value = tagValue(r, tag)) return {true, *value};
  return {false, r};
}

}  // namespace floorlink
