// The reply rules: plain substring rules on the converted reply, which the MES servers and the hosts
// rely on (an XML parser would read other things out of the same replies).
#pragma once
#include <initializer_list>
#include <optional>
#include <string>

namespace floorlink {

// Every line feed, then every carriage return, removed.
std::string removeLineBreaks(const std::string& reply);

bool isServerError(const std::string& reply);

// The reply without "<SFDM_ERROR>", "</SFDM_ERROR>", "<MESSAGE>" and "</MESSAGE>", removed in that
// order, each in one left-to-right pass.
std::string serverErrorText(const std::string& reply);

// The text between the first "<tag>" and the first "</tag>" when both are there and the opening one
// begins first.
std::optional<std::string> tagValue(const std::string& reply, const std::string& tag);

// Every occurrence of `what` replaced by `with` in one left-to-right pass.
std::string replaceAll(const std::string& text, const std::string& what, const std::string& with);

// Occurrences of `what` in `text`, counted without overlap.
std::size_t countOccurrences(const std::string& text, const std::string& what);

// Whether `what` occurs in `text` at a place that overlaps no occurrence of any of `quoted` (each
// counted without overlap from the start, as countOccurrences does).
bool containsOutside(const std::string& text, const std::string& what, std::initializer_list<std::string> quoted);

struct ReplyOutcome {
  bool found = false;   // the value was found (result 1)
  std::string text;     // the value, or the failure text
};

// The whole rule for one tag: server error text, the tag's value, or the whole reply.
ReplyOutcome applyReplyRules(const std::string& reply, const std::string& tag);

}  // namespace floorlink
