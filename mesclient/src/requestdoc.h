// Building request documents: argument copies, escaped elements, the form body and the two lists.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace floorlink {

// The argument's copy: "(null)" for a null pointer, trailing white space (09..0D, 20) removed.
std::string argument(const char* text);

// '&', '<' and '>' as XML entities.
std::string escapeXml(const std::string& value);

// "<name>" value "</name>", with the value escaped.
std::string element(const char* name, const std::string& value);

// "message=" and the document, with '%', '&' and '+' percent-encoded so that a server that
// form-decodes the body reads the document unchanged.
std::string formBody(const std::string& document);

// `newSfcList` items at every ';', empty ones kept (so at least one).
std::vector<std::string> splitSfcList(const std::string& list);

// `measures` items at ';', empty ones dropped, each cut at its first ':' into name and value (an item
// without ':' has an empty name).
std::vector<std::pair<std::string, std::string>> splitMeasures(const std::string& list);

}  // namespace floorlink
