// The library's exports: setPublicValues and the sixteen transactions and queries. Each builds its
// document, posts it to its server, applies the reply rules with its tag and writes its output.
#include <curl/curl.h>
#include <new>
#include <string>

#include "Floorlink.h"
#include "httppost.h"
#include "replyrules.h"
#include "requestdoc.h"
#include "servers.h"

using namespace floorlink;

namespace {

// Turns plain C calls into XML requests over HTTP and gives each caller a bool and a text. An
// export passes run a lambda that converts the raw arguments, builds the document, posts it and
// returns an Outcome, which run hands to writeOutput. Where one tag's value is the answer, tagged
// reads the reply; a start and the SFC state query read theirs themselves. unitQuery and
// dataCollect hold request shapes that several exports share. setPublicValues goes around run, and
// libcurl is set up and torn down with the library itself.
struct Outcome {
  bool result;
  std::string text;
};

// The URL is asked for on every call and no copy is kept here. Any server other than Mes gets the
// auxiliary URL.
std::string post(Server server, const std::string& document) {
  return postRequest(server == Server::Mes ? mesServerUrl() : auxServerUrl(), formBody(document));
}

// Runs one export: no C++ exception crosses the C interface.
template <class Body>
bool run(char* out, Server server, Body&& body) {
  // The bodies convert their arguments in here rather than before the call to run, so a throw
  // while copying a string is caught like one from the post.
  try {
    Outcome o = body();
    // No length goes along with out, so the caller's buffer has to offer the full
    // FLOORLINK_OUT_SIZE bytes.
    return writeOutput(out, o.result, o.text, server);
  } catch (const std::bad_alloc&) {
    return writeOutput(out, false, "out of memory", server);
  } catch (...) {
    // What was thrown is dropped, so the caller can tell this case from a server's refusal only by
    // the fixed text.
    return writeOutput(out, false, "internal error", server);
  }
}

// The common case: the value of one tag, optionally after "prefix,".
Outcome tagged(Server server, const std::string& document, const char* tag, const std::string* prefix = nullptr) {
  // When the rules do not find the tag, their text still goes back with false, so the caller can
  // read why.
  ReplyOutcome r = applyReplyRules(post(server, document), tag);
  // Only a found value gets the prefix: prefix S1 and value V give "S1,V", while a failure text
  // stays as it is.
  if (r.found && prefix) r.text = *prefix + "," + r.text;
  return {r.found, r.text};
}

// Neither root nor inner is escaped here. Root has to be a plain element name, and inner has to be
// finished markup whose values were prepared by the caller.
std::string request(const char* root, const std::string& inner) {
  return std::string("<PRODUCTION_REQUEST><") + root + ">" + inner + "</" + root + "></PRODUCTION_REQUEST>";
}

// Serves both Start and Complete, which differ in the root element and in startException. With
// that flag set, one particular server error counts as success, so the reply has to be examined
// here instead of in tagged.
Outcome startOrComplete(const char* root, const char* sfcArg, const char* siteArg, const char* resourceArg,
                        const char* operationArg, const char* userArg, bool startException) {
  // sfc is needed again once the reply is in, as the first part of the result and for recognising
  // the error that quotes it.
  const std::string sfc = argument(sfcArg), site = argument(siteArg), resource = argument(resourceArg),
                    operation = argument(operationArg), user = argument(userArg);
  const std::string document =
      request(root, "<SFC_LIST><SFC>" + element("SITE", site) + "<ACTIVITY>XML</ACTIVITY>" + element("ID", sfc) +
                        element("RESOURCE", resource) + element("OPERATION", operation) + element("USER", user) +
                        "</SFC></SFC_LIST>");
  // Without the exception an error reply gets no special reading. The address of sfc turns the
  // prefix on, so success gives the unit, a comma and the DATE_TIME value.
  if (!startException) return tagged(Server::Mes, document, "DATE_TIME", &sfc);

  // Line breaks go before any search, so that a quoted value or a tag that the server wrapped over
  // two lines is still found in one piece. The texts returned below come from this joined form
  // too.
  const std::string reply = removeLineBreaks(post(Server::Mes, document));
  // Errors are sorted out before DATE_TIME is looked for, so an error reply that happens to hold
  // that tag is not taken for a start.
  if (isServerError(reply)) {
    // Error 13961 quoting the unit and, twice, the operation: the unit is already started there. The
    // number counts only outside the quoted values, which may hold those digits themselves.
    const std::string quotedSfc = "\"" + sfc + "\"", quotedOperation = "\"" + operation + "\"";
    // All three conditions must hold. For unit S1 and operation OP10, the reply has to contain
    // "S1" in quotes, "OP10" in quotes exactly twice, and 13961 somewhere outside both. If the
    // unit itself is called 13961, its quoted appearance alone does not satisfy the last test.
    const bool alreadyStarted = reply.find(quotedSfc) != std::string::npos &&
                                countOccurrences(reply, quotedOperation) == 2 &&
                                containsOutside(reply, "13961", {quotedSfc, quotedOperation});
    // The result is the unit alone, with no comma or time behind it, which lets a caller tell this
    // case from a fresh start.
    if (alreadyStarted) return {true, sfc};
    return {false, serverErrorText(reply)};
  }
  // A reply that is no error still has to carry DATE_TIME to count as success; without it the
  // whole joined reply goes back with false.
  if (auto value = tagValue(reply, "DATE_TIME")) return {true, sfc + "," + *value};
  return {false, reply};
}

// A null group selects the fixed MEID group; otherwise the same group is written into every
// measure.
std::string measureList(const std::string& measures, const std::string* group) {
  std::string list;
  // Measures go out in the order splitMeasures yields them, and a name that comes twice is sent
  // twice.
  for (const auto& [name, value] : splitMeasures(measures))
    list += "<PARAMETRIC_MEASURE>" + element("MEASURE_NAME", name) +
            (group ? element("MEASURE_GROUP", *group) : std::string("<MEASURE_GROUP>MEID</MEASURE_GROUP>")) +
            element("ACTUAL", value) + "</PARAMETRIC_MEASURE>";
  // The enclosing list is written even when there are no measures, so the document keeps its
  // shape.
  return "<PARAMETRIC_MEASURE_LIST>" + list + "</PARAMETRIC_MEASURE_LIST>";
}

// Both data collections; without `dcGroup`/`dcRevision` (the older form) the group is MEID revision A.
Outcome dataCollect(const char* siteArg, const char* sfcArg, const char* dcGroupArg, const char* dcRevisionArg,
                    const char* shopOrderArg, const char* resourceArg, const char* operationArg,
                    const char* measuresArg, const char* userArg, bool fixedGroup) {
  const std::string site = argument(siteArg), sfc = argument(sfcArg), shopOrder = argument(shopOrderArg),
                    resource = argument(resourceArg), operation = argument(operationArg),
                    measures = argument(measuresArg), user = argument(userArg);
  // The older form passes null for group and revision, so with fixedGroup set those two pointers
  // are never handed to argument.
  const std::string dcGroup = fixedGroup ? "" : argument(dcGroupArg);
  const std::string dcRevision = fixedGroup ? "" : argument(dcRevisionArg);
  // The group named here is the one measureList puts into each measure: MEID in both places for
  // the older form, dcGroup in both for the newer. A change to one place needs the same change in
  // the other.
  const std::string groupObject =
      fixedGroup ? std::string("<DC_GROUP>MEID</DC_GROUP><REVISION>A</REVISION>")
                 : element("DC_GROUP", dcGroup) + element("REVISION", dcRevision);
  // VALIDATE, TIMES_PROCESSED and the operation's revision A are fixed for both forms. dcRevision
  // reaches only the group object and does not touch the operation's revision.
  const std::string document = request(
      "PARAMETRIC", element("SITE", site) + element("USER", user) + "<VALIDATE>true</VALIDATE>" + element("SFC", sfc) +
                        element("SHOP_ORDER", shopOrder) + "<TIMES_PROCESSED>1</TIMES_PROCESSED>" +
                        "<OPERATION_OBJECT>" + element("OPERATION", operation) + "<REVISION>A</REVISION>" +
                        "</OPERATION_OBJECT>" + element("RESOURCE", resource) + "<DC_GROUP_OBJECT>" + groupObject +
                        "</DC_GROUP_OBJECT>" + measureList(measures, fixedGroup ? nullptr : &dcGroup));
  // No prefix is given, so success returns the transaction's value alone, without the unit.
  return tagged(Server::Mes, document, "TRANSACTION_ID");
}

// The six queries that send site, sfc, user and password under their own root.
bool unitQuery(const char* root, const char* tag, const char* sfcArg, const char* siteArg, const char* userArg,
               const char* passwordArg, char* out) {
  // This helper already calls run, so an export using it returns its result directly and needs no
  // wrapper of its own.
  return run(out, Server::Aux, [&]() -> Outcome {
    const std::string sfc = argument(sfcArg), site = argument(siteArg), user = argument(userArg),
                      password = argument(passwordArg);
    // Root and tag are independent texts: the first names the question, the second the element
    // looked for in the answer. Each export has to pass a matching pair.
    return tagged(Server::Aux, request(root, element("SITE", site) + element("SFC", sfc) + element("USER", user) +
                                                 element("PASSWORD", password)),
                  tag);
  });
}

// Runs while the library is being loaded, before an export can be called, so that the first
// requests from several threads do not race to set libcurl up.
__attribute__((constructor)) void floorlinkLoaded() { curl_global_init(CURL_GLOBAL_DEFAULT); }
// Balances the one set-up call above. No request may still be running when the library is
// unloaded.
__attribute__((destructor)) void floorlinkUnloaded() { curl_global_cleanup(); }

}  // namespace

extern "C" {

// Nothing is posted here, so neither the reply rules nor writeOutput take part; the result and
// whatever lands in message come from storeServerUrls.
FLOORLINK_API bool setPublicValues(const char* mesUrl, const char* auxUrl, char* message) {
  return storeServerUrls(mesUrl, auxUrl, message);
}

// The unnamed pointer before out is accepted and ignored. It has to keep its place: C linkage
// carries no parameter types, so a caller built against another signature would still link and
// pass out in the wrong position.
FLOORLINK_API bool Floorlink_Start(const char* sfc, const char* site, const char* resource, const char* operation,
                                   const char* user, const char*, char* out) {
  // Capturing by reference works because run calls the body before it returns, while the export's
  // parameters still exist.
  return run(out, Server::Mes, [&] { return startOrComplete("START", sfc, site, resource, operation, user, true); });
}

// Passing false means that a repeated completion gets none of the tolerance a repeated start has.
FLOORLINK_API bool Floorlink_Complete(const char* sfc, const char* site, const char* resource, const char* operation,
                                      const char* user, const char*, char* out) {
  return run(out, Server::Mes,
             [&] { return startOrComplete("COMPLETE", sfc, site, resource, operation, user, false); });
}

FLOORLINK_API bool Floorlink_NC_Complete(const char* ncContextArg, const char* siteArg, const char* resourceArg,
                                         const char* operationArg, const char* commentsArg, const char* ncCodeArg,
                                         const char* ownerArg, const char*, char* out) {
  return run(out, Server::Mes, [&] {
    const std::string ncContext = argument(ncContextArg), site = argument(siteArg), resource = argument(resourceArg),
                      operation = argument(operationArg), comments = argument(commentsArg),
                      ncCode = argument(ncCodeArg), owner = argument(ownerArg);
    // The owner element is put together by hand because it carries a TYPE attribute, so its value
    // needs its own escapeXml call.
    const std::string document =
        request("NC_LOG_COMPLETE", element("SITE", site) + "<OWNER TYPE=\"USER\">" + escapeXml(owner) + "</OWNER>" +
                                       element("NC_CONTEXT", ncContext) + element("COMMENTS", comments) +
                                       element("RESOURCE", resource) + element("OPERATION", operation) +
                                       element("NC_CODE", ncCode));
    // The context takes the place the unit has elsewhere: context C1 and value V give "C1,V".
    return tagged(Server::Mes, document, "INC_DATE_TIME", &ncContext);
  });
}

FLOORLINK_API bool Floorlink_Serialize(const char* siteArg, const char* sfcArg, const char* newSfcListArg,
                                       const char* resourceArg, const char* operationArg, const char* userArg,
                                       const char*, char* out) {
  return run(out, Server::Mes, [&] {
    const std::string site = argument(siteArg), sfc = argument(sfcArg), newSfcList = argument(newSfcListArg),
                      resource = argument(resourceArg), operation = argument(operationArg), user = argument(userArg);
    // The list is split once and used for both the NEW_SFC elements and QTY, so the two cannot
    // disagree: three items give three elements and a QTY of 3. An item that comes out of the
    // split twice is sent and counted twice.
    const std::vector<std::string> items = splitSfcList(newSfcList);
    std::string newSfcs;
    for (const std::string& item : items) newSfcs += element("NEW_SFC", item);
    const std::string document =
        request("SERIALIZE", "<SFC_LIST><SFC>" + element("SITE", site) + element("ID", sfc) + newSfcs +
                                 element("QTY", std::to_string(items.size())) + element("RESOURCE", resource) +
                                 element("OPERATION", operation) + element("USER", user) + "</SFC></SFC_LIST>");
    return tagged(Server::Mes, document, "NEW_SFC_BO");
  });
}

FLOORLINK_API bool Floorlink_Data_Collect_bak20090410(const char* site, const char* sfc, const char* shopOrder,
                                                      const char* resource, const char* operation,
                                                      const char* measures, const char* user, const char*,
                                                      char* out) {
  return run(out, Server::Mes, [&] {
    // The two nulls stand for group and revision, and the final true keeps them from being read.
    return dataCollect(site, sfc, nullptr, nullptr, shopOrder, resource, operation, measures, user, true);
  });
}

FLOORLINK_API bool Floorlink_GetSFCState(const char* sfcArg, const char* siteArg, const char* userArg,
                                         const char* passwordArg, char* out) {
  // The return type is spelled out because the body returns braced lists, from which a lambda
  // cannot deduce one.
  return run(out, Server::Aux, [&]() -> Outcome {
    const std::string sfc = argument(sfcArg), site = argument(siteArg), user = argument(userArg),
                      password = argument(passwordArg);
    // Two tags are needed from one reply, which tagged cannot deliver, so the reply is cleaned and
    // checked here in the same order as for a start.
    const std::string reply = removeLineBreaks(
        post(Server::Aux, request("GETSFCSTATE", element("SITE", site) + element("SFC", sfc) + element("USER", user) +
                                                     element("PASSWORD", password))));
    if (isServerError(reply)) return {false, serverErrorText(reply)};
    // Both values must be present. Unit S1 with state A and operation B gives "S1,A,B"; if either
    // tag is missing, the whole reply goes back with false.
    const auto state = tagValue(reply, "SFCSTATE"), operation = tagValue(reply, "SFCCOPERATION");
    if (state && operation) return {true, sfc + "," + *state + "," + *operation};
    return {false, reply};
  });
}

FLOORLINK_API bool Floorlink_GetMEIDbySFC_bak20090410(const char* sfc, const char* site, const char* user,
                                                      const char* password, char* out) {
  return unitQuery("GETNUMBERBYSFC", "NUMBER", sfc, site, user, password, out);
}

FLOORLINK_API bool Floorlink_GetDatabySFC(const char* sfc, const char* site, const char* user, const char* password,
                                          char* out) {
  return unitQuery("GETSHOPORDERVALUE", "SHOPORDERVALUE", sfc, site, user, password, out);
}

FLOORLINK_API bool Floorlink_GetSerializeStatebySFC(const char* sfc, const char* site, const char* user,
                                                    const char* password, char* out) {
  // The tag is looked for as written, so its short spelling SERIALIZSTATE is part of the request's
  // contract and not free to be tidied.
  return unitQuery("GETSFCSERIALIZE", "SERIALIZSTATE", sfc, site, user, password, out);
}

FLOORLINK_API bool Floorlink_GetShopOrderbySFC(const char* sfc, const char* site, const char* user,
                                               const char* password, char* out) {
  return unitQuery("GETSFSHOPORDER", "SFSHOPORDER", sfc, site, user, password, out);
}

FLOORLINK_API bool Floorlink_GetServerDateTime(const char* siteArg, const char* formatArg, const char* userArg,
                                               const char* passwordArg, char* out) {
  return run(out, Server::Aux, [&] {
    const std::string site = argument(siteArg), format = argument(formatArg), user = argument(userArg),
                      password = argument(passwordArg);
    // The format travels to the server as text and is not interpreted here. As there is no unit in
    // this request, unitQuery does not fit.
    return tagged(Server::Aux,
                  request("GETSERVERDATETIME", element("SITE", site) + element("FORMAT", format) +
                                                   element("USER", user) + element("PASSWORD", password)),
                  "SERVERDATETIME");
  });
}

FLOORLINK_API bool Floorlink_GetNumberbySFC(const char* sfcArg, const char* siteArg, const char* numberStoreArg,
                                            const char* modelArg, const char* userArg, const char* passwordArg,
                                            char* out) {
  return run(out, Server::Aux, [&] {
    const std::string sfc = argument(sfcArg), site = argument(siteArg), numberStore = argument(numberStoreArg),
                      model = argument(modelArg), user = argument(userArg), password = argument(passwordArg);
    // The root ends in 2, unlike the older number query that goes through unitQuery, and adds the
    // number store and model. Both read the same NUMBER tag.
    return tagged(Server::Aux,
                  request("GETNUMBERBYSFC2", element("SITE", site) + element("SFC", sfc) +
                                                 element("NUMBER_STORE", numberStore) + element("MODEL", model) +
                                                 element("USER", user) + element("PASSWORD", password)),
                  "NUMBER");
  });
}

FLOORLINK_API bool Floorlink_Data_Collect(const char* site, const char* sfc, const char* dcGroup,
                                          const char* dcRevision, const char* shopOrder, const char* resource,
                                          const char* operation, const char* measures, const char* user, const char*,
                                          char* out) {
  return run(out, Server::Mes, [&] {
    // The final false makes the caller's group and revision count, in the group object as well as
    // in the measures.
    return dataCollect(site, sfc, dcGroup, dcRevision, shopOrder, resource, operation, measures, user, false);
  });
}

FLOORLINK_API bool Floorlink_CreateNumberbySFC(const char* sfcArg, const char* siteArg, const char* numberStoreArg,
                                               const char* modelArg, const char* howArg, const char* userArg,
                                               const char* passwordArg, char* out) {
  return run(out, Server::Aux, [&] {
    const std::string sfc = argument(sfcArg), site = argument(siteArg), numberStore = argument(numberStoreArg),
                      model = argument(modelArg), how = argument(howArg), user = argument(userArg),
                      password = argument(passwordArg);
    // Apart from the root, only HOW sets this document apart from the one that merely fetches a
    // number.
    return tagged(Server::Aux,
                  request("CREATENUMBERBYSFC", element("SITE", site) + element("SFC", sfc) +
                                                   element("NUMBER_STORE", numberStore) + element("MODEL", model) +
                                                   element("HOW", how) + element("USER", user) +
                                                   element("PASSWORD", password)),
                  "NUMBER");
  });
}

FLOORLINK_API bool Floorlink_GetKRTPNBySFC(const char* site, const char* sfc, const char* user, const char* password,
                                           char* out) {
  // This export takes site before sfc, the reverse of the other unit queries, while unitQuery
  // expects sfc first. All are char pointers, so the compiler would not notice a swap.
  return unitQuery("GETKRTPNBYSFC", "KRTPN", sfc, site, user, password, out);
}

FLOORLINK_API bool Floorlink_AssembleComponents(const char* siteArg, const char* invSfcArg, const char* parentSfcArg,
                                                const char* resourceArg, const char* operationArg,
                                                const char* identifierArg, const char* userArg, const char*,
                                                char* out) {
  return run(out, Server::Mes, [&] {
    const std::string site = argument(siteArg), invSfc = argument(invSfcArg), parentSfc = argument(parentSfcArg),
                      resource = argument(resourceArg), operation = argument(operationArg),
                      identifier = argument(identifierArg), user = argument(userArg);
    // The identifier names the component, while the inventory unit travels as the value of the
    // data field INV_SFC. Revision, quantity and reference designator are sent as empty elements.
    const std::string document = request(
        "ASSEMBLE_COMPONENTS",
        element("USER", user) + element("SITE", site) + element("PARENT_SFC", parentSfc) +
            element("OPERATION", operation) + element("RESOURCE", resource) + "<CHECK_OPER>True</CHECK_OPER>" +
            "<EVENT>baseFinished:AssemblyPoint</EVENT><IDENTIFIER_LIST><IDENTIFIER_OBJECT>" +
            element("IDENTIFIER", identifier) + "<REVISION></REVISION><QTY></QTY><REF_DES></REF_DES>" +
            "<ASSY_DATA_VALUES><ASSY_DATA><DATA_FIELD>INV_SFC</DATA_FIELD>" + element("DATA_ATTR", invSfc) +
            "</ASSY_DATA></ASSY_DATA_VALUES></IDENTIFIER_OBJECT></IDENTIFIER_LIST>");
    // The tag read from the reply has the same name as the request's root, and its value is
    // returned without a prefix.
    return tagged(Server::Mes, document, "ASSEMBLE_COMPONENTS");
  });
}

}  // extern "C"
