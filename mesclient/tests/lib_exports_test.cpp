// The sixteen exports and setPublicValues through the public header, against the loopback server
// standing for the MES server (/mes) and the auxiliary server (/aux).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "Floorlink.h"
#include "httpserver.h"

using namespace floorlink_test;

namespace {

// Expected bodies can be written as plain XML because the form encoding changes only '%', '&' and
// '+'. Where a test value holds one of these, its expected text is given already encoded.
const std::string kPre = "message=<PRODUCTION_REQUEST>";
const std::string kPost = "</PRODUCTION_REQUEST>";

// Gives each test its own loopback server and points the client at it. The two addresses are
// static data of the client and outlast a test, so they are stored again before each one. Tests
// then set a reply, call an export and look at the output and at the request the server received.
class Exports : public ::testing::Test {
protected:
  void SetUp() override {
    isolateClient();
    char message[FLOORLINK_MESSAGE_SIZE];
    // A failed ASSERT in SetUp keeps the test body from running against addresses left by an
    // earlier test.
    ASSERT_TRUE(setPublicValues(mesUrl().c_str(), auxUrl().c_str(), message));
  }
  // The two addresses differ in their path alone, so the path of a received request tells which
  // stored address the export used. The auxiliary one carries a query string, which must arrive
  // unchanged.
  std::string mesUrl() const { return server.url("/mes"); }
  std::string auxUrl() const { return server.url("/aux?q=1"); }

  // Calls one export with `reply` as the server's answer; returns the result and fills `output`.
  bool call(const std::function<bool(char*)>& exportCall, const std::string& reply, std::string& output) {
    // The reply has to be in place before the export runs, since the export sends its request and
    // waits for the answer within the call.
    server.replyWith(ok(reply));
    // No byte of the filled buffer is NUL. If the export wrote no terminator, strnlen would give
    // the full size and the size check below would fail, without a read past the end.
    std::vector<char> out(FLOORLINK_OUT_SIZE, '\x55');
    const bool result = exportCall(out.data());
    output.assign(out.data(), strnlen(out.data(), out.size()));
    EXPECT_LT(output.size(), out.size());
    return result;
  }
  std::string lastBody() const { return server.lastRequest().body; }

  HttpServer server;
  // Atomic because a handler may read it on a server thread while the test sets the next value.
  std::atomic<int> status{200};  // for handlers that answer with a chosen status
};

// Form-decoding and XML-decoding as a server does, to check that values arrive as sent.
std::string formDecode(const std::string& s) {
  std::string out;
  // Each input character is read once, so a decoded '%' starts no new sequence: "%2526" gives
  // "%26", not "&". A '%' with fewer than two characters behind it is copied as it stands.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size()) out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)), i += 2;
    else out += s[i];
  }
  return out;
}
// "&amp;" is decoded last. Were it first, "&amp;lt;" would become "&lt;" and then "<", although
// the sender's value was the text "&lt;".
std::string xmlDecode(std::string s) {
  for (const auto& [entity, c] : {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&amp;", "&"}}) {
    for (std::size_t at; (at = s.find(entity)) != std::string::npos;) s.replace(at, std::strlen(entity), c);
  }
  return s;
}

}  // namespace

// Every export once: the exact body, the server it went to, and the output it made of a good reply.
TEST_F(Exports, EveryExportSendsItsDocumentAndReadsItsTag) {
  // One row holds a call, the path and document expected at the server, the reply to give and the
  // output expected from it. `name` only labels failures.
  struct Row {
    const char* name;
    std::function<bool(char*)> call;
    const char* path;
    std::string document;  // between PRODUCTION_REQUEST's tags
    std::string reply;
    std::string output;
  };
  // Passed as null where an export has a spare parameter; no expected document shows a trace of
  // it.
  const char* const x = nullptr;  // spare
  // The elements shared by the queries that take a unit, a site, a user and a password. Their
  // order is that of the document, not of the parameters: the unit comes first in most of these
  // calls but second here.
  const std::string aux = "<SITE>SITE</SITE><SFC>S1</SFC><USER>USR</USER><PASSWORD>PWD</PASSWORD>";
  // Arguments have distinct values, so two swapped ones change the document. Some replies hold a
  // near miss ahead of the wanted tag: DATE_TIME before INC_DATE_TIME, NUMBER_STORE before NUMBER.
  // Start, Complete and NC_Complete put their first argument and a comma before the value;
  // GetSFCState gives unit, state and operation although its reply has the operation first. In the
  // AssembleComponents row the value is itself markup and comes back as text, without its line
  // break.
  const Row rows[] = {
      {"Start", [&](char* o) { return Floorlink_Start("S1", "SITE", "RES", "OP", "USR", x, o); }, "/mes",
       "<START><SFC_LIST><SFC><SITE>SITE</SITE><ACTIVITY>XML</ACTIVITY><ID>S1</ID><RESOURCE>RES</RESOURCE>"
       "<OPERATION>OP</OPERATION><USER>USR</USER></SFC></SFC_LIST></START>",
       "<PRODUCTION_RESPONSE><START><SFC_LIST><SFC><ID>S1</ID><DATE_TIME>2024-05-06 07:08:09</DATE_TIME></SFC>"
       "</SFC_LIST></START></PRODUCTION_RESPONSE>",
       "S1,2024-05-06 07:08:09"},
      {"Complete", [&](char* o) { return Floorlink_Complete("S1", "SITE", "RES", "OP", "USR", x, o); }, "/mes",
       "<COMPLETE><SFC_LIST><SFC><SITE>SITE</SITE><ACTIVITY>XML</ACTIVITY><ID>S1</ID><RESOURCE>RES</RESOURCE>"
       "<OPERATION>OP</OPERATION><USER>USR</USER></SFC></SFC_LIST></COMPLETE>",
       "<R><DATE_TIME>d1</DATE_TIME></R>", "S1,d1"},
      {"NC_Complete",
       [&](char* o) { return Floorlink_NC_Complete("NC1", "SITE", "RES", "OP", "CMT", "NCC", "OWN", x, o); }, "/mes",
       "<NC_LOG_COMPLETE><SITE>SITE</SITE><OWNER TYPE=\"USER\">OWN</OWNER><NC_CONTEXT>NC1</NC_CONTEXT>"
       "<COMMENTS>CMT</COMMENTS><RESOURCE>RES</RESOURCE><OPERATION>OP</OPERATION><NC_CODE>NCC</NC_CODE>"
       "</NC_LOG_COMPLETE>",
       "<R><DATE_TIME>no</DATE_TIME><INC_DATE_TIME>d2</INC_DATE_TIME></R>", "NC1,d2"},
      {"Serialize", [&](char* o) { return Floorlink_Serialize("SITE", "S1", "N1;N2", "RES", "OP", "USR", x, o); },
       "/mes",
       "<SERIALIZE><SFC_LIST><SFC><SITE>SITE</SITE><ID>S1</ID><NEW_SFC>N1</NEW_SFC><NEW_SFC>N2</NEW_SFC>"
       "<QTY>2</QTY><RESOURCE>RES</RESOURCE><OPERATION>OP</OPERATION><USER>USR</USER></SFC></SFC_LIST></SERIALIZE>",
       "<R><NEW_SFC_BO>SFCBO:N1</NEW_SFC_BO></R>", "SFCBO:N1"},
      {"Data_Collect_bak20090410",
       [&](char* o) { return Floorlink_Data_Collect_bak20090410("SITE", "S1", "SO", "RES", "OP", "m1:1;m2:2", "USR", x, o); },
       "/mes",
       "<PARAMETRIC><SITE>SITE</SITE><USER>USR</USER><VALIDATE>true</VALIDATE><SFC>S1</SFC><SHOP_ORDER>SO</SHOP_ORDER>"
       "<TIMES_PROCESSED>1</TIMES_PROCESSED><OPERATION_OBJECT><OPERATION>OP</OPERATION><REVISION>A</REVISION>"
       "</OPERATION_OBJECT><RESOURCE>RES</RESOURCE><DC_GROUP_OBJECT><DC_GROUP>MEID</DC_GROUP><REVISION>A</REVISION>"
       "</DC_GROUP_OBJECT><PARAMETRIC_MEASURE_LIST><PARAMETRIC_MEASURE><MEASURE_NAME>m1</MEASURE_NAME>"
       "<MEASURE_GROUP>MEID</MEASURE_GROUP><ACTUAL>1</ACTUAL></PARAMETRIC_MEASURE><PARAMETRIC_MEASURE>"
       "<MEASURE_NAME>m2</MEASURE_NAME><MEASURE_GROUP>MEID</MEASURE_GROUP><ACTUAL>2</ACTUAL></PARAMETRIC_MEASURE>"
       "</PARAMETRIC_MEASURE_LIST></PARAMETRIC>",
       "<R><TRANSACTION_ID>T5</TRANSACTION_ID></R>", "T5"},
      {"GetSFCState", [&](char* o) { return Floorlink_GetSFCState("S1", "SITE", "USR", "PWD", o); }, "/aux?q=1",
       "<GETSFCSTATE>" + aux + "</GETSFCSTATE>",
       "<R><SFCCOPERATION>OP9</SFCCOPERATION><SFCSTATE>ACTIVE</SFCSTATE></R>", "S1,ACTIVE,OP9"},
      {"GetMEIDbySFC_bak20090410",
       [&](char* o) { return Floorlink_GetMEIDbySFC_bak20090410("S1", "SITE", "USR", "PWD", o); }, "/aux?q=1",
       "<GETNUMBERBYSFC>" + aux + "</GETNUMBERBYSFC>", "<R><NUMBER_STORE>x</NUMBER_STORE><NUMBER>M7</NUMBER></R>", "M7"},
      {"GetDatabySFC", [&](char* o) { return Floorlink_GetDatabySFC("S1", "SITE", "USR", "PWD", o); }, "/aux?q=1",
       "<GETSHOPORDERVALUE>" + aux + "</GETSHOPORDERVALUE>", "<R><SHOPORDERVALUE>V8</SHOPORDERVALUE></R>", "V8"},
      {"GetSerializeStatebySFC",
       [&](char* o) { return Floorlink_GetSerializeStatebySFC("S1", "SITE", "USR", "PWD", o); }, "/aux?q=1",
       "<GETSFCSERIALIZE>" + aux + "</GETSFCSERIALIZE>", "<R><SERIALIZSTATE>Y</SERIALIZSTATE></R>", "Y"},
      {"GetShopOrderbySFC", [&](char* o) { return Floorlink_GetShopOrderbySFC("S1", "SITE", "USR", "PWD", o); },
       "/aux?q=1", "<GETSFSHOPORDER>" + aux + "</GETSFSHOPORDER>", "<R><SFSHOPORDER>SO10</SFSHOPORDER></R>", "SO10"},
      {"GetServerDateTime", [&](char* o) { return Floorlink_GetServerDateTime("SITE", "yyyy", "USR", "PWD", o); },
       "/aux?q=1",
       "<GETSERVERDATETIME><SITE>SITE</SITE><FORMAT>yyyy</FORMAT><USER>USR</USER><PASSWORD>PWD</PASSWORD>"
       "</GETSERVERDATETIME>",
       "<R><SERVERDATETIME>2024</SERVERDATETIME></R>", "2024"},
      {"GetNumberbySFC", [&](char* o) { return Floorlink_GetNumberbySFC("S1", "SITE", "NS", "MDL", "USR", "PWD", o); },
       "/aux?q=1",
       "<GETNUMBERBYSFC2><SITE>SITE</SITE><SFC>S1</SFC><NUMBER_STORE>NS</NUMBER_STORE><MODEL>MDL</MODEL>"
       "<USER>USR</USER><PASSWORD>PWD</PASSWORD></GETNUMBERBYSFC2>",
       "<R><NUMBER>12</NUMBER></R>", "12"},
      {"Data_Collect",
       [&](char* o) {
         // The caller's group goes into DC_GROUP and into the MEASURE_GROUP of each measure, and
         // its revision into the group's REVISION; the operation's REVISION stays "A". The
         // bak20090410 row expects the fixed "MEID" and "A" in place of the two arguments.
         return Floorlink_Data_Collect("SITE", "S1", "DCG", "DCR", "SO", "RES", "OP", "m1:1;m2:2", "USR", x, o);
       },
       "/mes",
       "<PARAMETRIC><SITE>SITE</SITE><USER>USR</USER><VALIDATE>true</VALIDATE><SFC>S1</SFC><SHOP_ORDER>SO</SHOP_ORDER>"
       "<TIMES_PROCESSED>1</TIMES_PROCESSED><OPERATION_OBJECT><OPERATION>OP</OPERATION><REVISION>A</REVISION>"
       "</OPERATION_OBJECT><RESOURCE>RES</RESOURCE><DC_GROUP_OBJECT><DC_GROUP>DCG</DC_GROUP><REVISION>DCR</REVISION>"
       "</DC_GROUP_OBJECT><PARAMETRIC_MEASURE_LIST><PARAMETRIC_MEASURE><MEASURE_NAME>m1</MEASURE_NAME>"
       "<MEASURE_GROUP>DCG</MEASURE_GROUP><ACTUAL>1</ACTUAL></PARAMETRIC_MEASURE><PARAMETRIC_MEASURE>"
       "<MEASURE_NAME>m2</MEASURE_NAME><MEASURE_GROUP>DCG</MEASURE_GROUP><ACTUAL>2</ACTUAL></PARAMETRIC_MEASURE>"
       "</PARAMETRIC_MEASURE_LIST></PARAMETRIC>",
       "<R><TRANSACTION_ID>T13</TRANSACTION_ID></R>", "T13"},
      {"CreateNumberbySFC",
       [&](char* o) { return Floorlink_CreateNumberbySFC("S1", "SITE", "NS", "MDL", "HOW", "USR", "PWD", o); },
       "/aux?q=1",
       "<CREATENUMBERBYSFC><SITE>SITE</SITE><SFC>S1</SFC><NUMBER_STORE>NS</NUMBER_STORE><MODEL>MDL</MODEL>"
       "<HOW>HOW</HOW><USER>USR</USER><PASSWORD>PWD</PASSWORD></CREATENUMBERBYSFC>",
       "<R><NUMBER>15</NUMBER></R>", "15"},
      {"GetKRTPNBySFC", [&](char* o) { return Floorlink_GetKRTPNBySFC("SITE", "S1", "USR", "PWD", o); }, "/aux?q=1",
       "<GETKRTPNBYSFC>" + aux + "</GETKRTPNBYSFC>", "<R><KRTPN>K16</KRTPN></R>", "K16"},
      {"AssembleComponents",
       [&](char* o) { return Floorlink_AssembleComponents("SITE", "INV", "PAR", "RES", "OP", "IDF", "USR", x, o); },
       "/mes",
       "<ASSEMBLE_COMPONENTS><USER>USR</USER><SITE>SITE</SITE><PARENT_SFC>PAR</PARENT_SFC><OPERATION>OP</OPERATION>"
       "<RESOURCE>RES</RESOURCE><CHECK_OPER>True</CHECK_OPER><EVENT>baseFinished:AssemblyPoint</EVENT>"
       "<IDENTIFIER_LIST><IDENTIFIER_OBJECT><IDENTIFIER>IDF</IDENTIFIER><REVISION></REVISION><QTY></QTY>"
       "<REF_DES></REF_DES><ASSY_DATA_VALUES><ASSY_DATA><DATA_FIELD>INV_SFC</DATA_FIELD><DATA_ATTR>INV</DATA_ATTR>"
       "</ASSY_DATA></ASSY_DATA_VALUES></IDENTIFIER_OBJECT></IDENTIFIER_LIST></ASSEMBLE_COMPONENTS>",
       "<PRODUCTION_RESPONSE><ASSEMBLE_COMPONENTS><SFC>PAR</SFC>\r\n<ID>x</ID></ASSEMBLE_COMPONENTS></PRODUCTION_RESPONSE>",
       "<SFC>PAR</SFC><ID>x</ID>"},
  };
  // Keeps the table complete: a row for each export except setPublicValues, which has its own
  // test.
  ASSERT_EQ(std::size(rows), 16u);
  for (const Row& row : rows) {
    std::string output;
    EXPECT_TRUE(call(row.call, row.reply, output)) << row.name << ": " << output;
    EXPECT_EQ(output, row.output) << row.name;
    // Taken before the wrong-tag call below, which sends a request of its own and would become the
    // last one.
    const Request r = server.lastRequest();
    EXPECT_EQ(r.path(), row.path) << row.name;
    EXPECT_EQ(r.body, kPre + row.document + kPost) << row.name;

    // Another export's tag is no answer: the whole reply comes back with 0.
    EXPECT_FALSE(call(row.call, "<R><WRONG_TAG>v</WRONG_TAG></R>", output)) << row.name;
    EXPECT_EQ(output, "<R><WRONG_TAG>v</WRONG_TAG></R>") << row.name;
  }
}

// The same trimmed copy serves the document and the output. Blanks in front of a value stay in
// both, and a null resource is sent as the text "(null)", not as an empty element.
TEST_F(Exports, ArgumentsLoseTrailingWhiteSpaceAndNullReadsAsNull) {
  std::string output;
  EXPECT_TRUE(call([](char* o) { return Floorlink_Complete("  S1 \t\r\n\v\f", "SITE ", nullptr, "OP", "U", nullptr, o); },
                   "<DATE_TIME>d</DATE_TIME>", output));
  EXPECT_EQ(output, "  S1,d");
  EXPECT_EQ(lastBody(), kPre +
                            "<COMPLETE><SFC_LIST><SFC><SITE>SITE</SITE><ACTIVITY>XML</ACTIVITY><ID>  S1</ID>"
                            "<RESOURCE>(null)</RESOURCE><OPERATION>OP</OPERATION><USER>U</USER></SFC></SFC_LIST>"
                            "</COMPLETE>" +
                            kPost);
  // A null out buffer is left alone; the result still comes back.
  server.replyWith(ok("<NUMBER>1</NUMBER>"));
  // Empty strings are sent as empty elements, unlike null pointers. The request is made and judged
  // in full even though there is no buffer to write to.
  EXPECT_TRUE(Floorlink_GetNumberbySFC("S1", "SITE", "", "", "U", "P", nullptr));
  EXPECT_TRUE(lastBody().find("<NUMBER_STORE></NUMBER_STORE><MODEL></MODEL>") != std::string::npos);
}

// QTY is the number of items after the split, empty ones included, so ";;" counts as 3. In "A ; B"
// the inner blanks stay, because only the end of the whole argument is trimmed. Splitting has to
// come before escaping: the ';' that ends "&amp;" and "&lt;" would otherwise cut "a&b;c<d" into
// four items instead of two.
TEST_F(Exports, SerializeListKeepsEveryItem) {
  struct Case {
    const char* list;
    std::string part;
  } cases[] = {
      {"", "<NEW_SFC></NEW_SFC><QTY>1</QTY>"},
      {"A;B", "<NEW_SFC>A</NEW_SFC><NEW_SFC>B</NEW_SFC><QTY>2</QTY>"},
      {"A;", "<NEW_SFC>A</NEW_SFC><NEW_SFC></NEW_SFC><QTY>2</QTY>"},
      {";;", "<NEW_SFC></NEW_SFC><NEW_SFC></NEW_SFC><NEW_SFC></NEW_SFC><QTY>3</QTY>"},
      {"A ; B", "<NEW_SFC>A </NEW_SFC><NEW_SFC> B</NEW_SFC><QTY>2</QTY>"},
      {"a&b;c<d", "<NEW_SFC>a%26amp;b</NEW_SFC><NEW_SFC>c%26lt;d</NEW_SFC><QTY>2</QTY>"},  // split, then escaped
  };
  for (const Case& c : cases) {
    std::string output;
    // The empty reply holds no tag, so the call fails; the result is ignored because only the
    // request matters here.
    call([&](char* o) { return Floorlink_Serialize("SITE", "S1", c.list, "RES", "OP", "USR", nullptr, o); }, "", output);
    EXPECT_EQ(lastBody(), kPre + "<SERIALIZE><SFC_LIST><SFC><SITE>SITE</SITE><ID>S1</ID>" + c.part +
                              "<RESOURCE>RES</RESOURCE><OPERATION>OP</OPERATION><USER>USR</USER></SFC></SFC_LIST>"
                              "</SERIALIZE>" + kPost)
        << c.list;
  }
}

// Here empty items are dropped, where the Serialize list keeps them: ";a:1;;b:2;" sends the same
// two measures as "a:1;b:2". An item without ':' is a value with an empty name.
TEST_F(Exports, MeasuresListSkipsEmptyItems) {
  // Takes name and value as they look in the body, already escaped and form-encoded; this helper
  // encodes nothing.
  const auto measure = [](const std::string& name, const std::string& value) {
    return "<PARAMETRIC_MEASURE><MEASURE_NAME>" + name + "</MEASURE_NAME><MEASURE_GROUP>G</MEASURE_GROUP><ACTUAL>" +
           value + "</ACTUAL></PARAMETRIC_MEASURE>";
  };
  struct Case {
    const char* measures;
    std::string list;
  } cases[] = {
      {"a:1;b:2", measure("a", "1") + measure("b", "2")},
      {";a:1;;b:2;", measure("a", "1") + measure("b", "2")},
      {"x", measure("", "x")},
      {"a:b:c", measure("a", "b:c")},
      {"", ""},
      {"n&1:v+2", measure("n%26amp;1", "v%2B2")},
  };
  for (const Case& c : cases) {
    std::string output;
    call([&](char* o) { return Floorlink_Data_Collect("S", "S1", "G", "R", "SO", "RES", "OP", c.measures, "U", nullptr, o); },
         "", output);
    // The list's own tags are part of the search text, so an additional measure before or after
    // the expected ones fails too. For the empty argument this demands an empty list element, not
    // a missing one.
    EXPECT_NE(lastBody().find("<PARAMETRIC_MEASURE_LIST>" + c.list + "</PARAMETRIC_MEASURE_LIST></PARAMETRIC>"),
              std::string::npos)
        << c.measures << "\n" << lastBody();
  }
}

// Start turns one server error into success, with the bare unit as output and no time behind it.
// The cases expect this when 13961 stands outside the quoted unit and operation, the unit appears
// in quotes at least once and the operation in quotes exactly twice. One or three quoted
// operations, another number or an unquoted unit leave the error a failure.
TEST_F(Exports, StartExceptionForAUnitAlreadyStarted) {
  // Failure outputs below still show PRODUCTION_RESPONSE, because the error text loses only the
  // SFDM_ERROR and MESSAGE tags.
  const auto error = [](const std::string& message) {
    return "<PRODUCTION_RESPONSE><SFDM_ERROR><MESSAGE>" + message + "</MESSAGE></SFDM_ERROR></PRODUCTION_RESPONSE>";
  };
  // "OP1 " is given with a trailing blank while the messages quote "OP1": the comparison has to
  // use the trimmed argument. The second case also has a line break inside the message.
  struct Case {
    std::string sfc, operation, message;
    bool result;
    std::string output;
  } cases[] = {
      {"S1", "OP1 ", "13961: SFC \"S1\" is in work at operation \"OP1\" (requested \"OP1\")", true, "S1"},
      {"S1", "OP1 ", "13961: SFC \"S1\" \"S1\" at \"OP1\"\r\n and \"OP1\"", true, "S1"},
      {"S1", "OP1 ", "13961: SFC \"S1\" is in work at operation \"OP1\"", false,
       "<PRODUCTION_RESPONSE>13961: SFC \"S1\" is in work at operation \"OP1\"</PRODUCTION_RESPONSE>"},
      {"S1", "OP1 ", "13961: \"S1\" \"OP1\" \"OP1\" \"OP1\"", false,
       "<PRODUCTION_RESPONSE>13961: \"S1\" \"OP1\" \"OP1\" \"OP1\"</PRODUCTION_RESPONSE>"},
      {"S1", "OP1 ", "13962: \"S1\" \"OP1\" \"OP1\"", false,
       "<PRODUCTION_RESPONSE>13962: \"S1\" \"OP1\" \"OP1\"</PRODUCTION_RESPONSE>"},
      {"S1", "OP1 ", "13961: S1 \"OP1\" \"OP1\"", false,
       "<PRODUCTION_RESPONSE>13961: S1 \"OP1\" \"OP1\"</PRODUCTION_RESPONSE>"},
      // The raw values are what the server quotes back.
      {"A&B", "OP1 ", "13961: \"A&B\" \"OP1\" \"OP1\"", true, "A&B"},
      // The number inside the quoted unit or operation is no error number.
      {"A13961", "OP1", "10402: SFC \"A13961\" is not at operation \"OP1\" (requested \"OP1\")", false,
       "<PRODUCTION_RESPONSE>10402: SFC \"A13961\" is not at operation \"OP1\" (requested \"OP1\")"
       "</PRODUCTION_RESPONSE>"},
      {"S1", "OP13961", "10402: SFC \"S1\" is not at operation \"OP13961\" (requested \"OP13961\")", false,
       "<PRODUCTION_RESPONSE>10402: SFC \"S1\" is not at operation \"OP13961\" (requested \"OP13961\")"
       "</PRODUCTION_RESPONSE>"},
      {"A13961", "OP13961", "13961: SFC \"A13961\" is in work at \"OP13961\" (requested \"OP13961\")", true,
       "A13961"},
  };
  for (const Case& c : cases) {
    std::string output;
    // The result is compared inside the loop with EXPECT, so one failing message does not hide the
    // others.
    EXPECT_EQ(call([&](char* o) {
                return Floorlink_Start(c.sfc.c_str(), "SITE", "RES", c.operation.c_str(), "USR", nullptr, o);
              },
                   error(c.message), output),
              c.result)
        << c.message;
    EXPECT_EQ(output, c.output) << c.message;
  }
  // Complete has no such exception.
  std::string output;
  // Sends the first message above, which Start accepts, and expects it to remain a failure.
  EXPECT_FALSE(call([](char* o) { return Floorlink_Complete("S1", "SITE", "RES", "OP1", "USR", nullptr, o); },
                    error(cases[0].message), output));
}

// The state and the operation come from separate tags, and one alone is not enough: the whole
// reply is then the failure text.
TEST_F(Exports, SfcStateNeedsBothTags) {
  std::string output;
  const std::string reply = "<R><SFCSTATE>ACTIVE</SFCSTATE></R>";
  EXPECT_FALSE(call([](char* o) { return Floorlink_GetSFCState("S1", "SITE", "U", "P", o); }, reply, output));
  EXPECT_EQ(output, reply);
  // The operation's closing tag comes before its opening one, which counts as no value even though
  // the state is well formed.
  EXPECT_FALSE(call([](char* o) { return Floorlink_GetSFCState("S1", "SITE", "U", "P", o); },
                    "<SFCSTATE>a</SFCSTATE></SFCCOPERATION>o<SFCCOPERATION>", output));
  EXPECT_TRUE(call([](char* o) { return Floorlink_GetSFCState("S1", "SITE", "U", "P", o); },
                   "<SFCSTATE></SFCSTATE><SFCCOPERATION></SFCCOPERATION>", output));
  // Empty tags are found values, so the call succeeds and only the commas remain between the
  // parts.
  EXPECT_EQ(output, "S1,,");
}

// Follows the order of the rules through one export. The HTTP status comes first: a 500 gives a
// fixed text although its body holds the tag. Then line breaks go, even inside a value, so
// "K\r\n1" reads as "K1". An error marker beats a tag that is also there, and the text around the
// marker is kept. An empty 204 reply is accepted by the transport but has no tag, so it fails with
// an empty text.
TEST_F(Exports, ReplyRulesSeenThroughAnExport) {
  struct Case {
    Reply reply;
    bool result;
    std::string output;
  } cases[] = {
      {ok("<A>\r\n<KRTPN>K\r\n1</KRTPN>\n"), true, "K1"},
      {ok("</KRTPN><KRTPN>K1</KRTPN>"), false, "</KRTPN><KRTPN>K1</KRTPN>"},
      {ok("<KRTPN></KRTPN>"), true, ""},
      {ok("x<SFDM_ERROR><MESSAGE>bad\r\n</MESSAGE></SFDM_ERROR>y<KRTPN>K</KRTPN>"), false, "xbady<KRTPN>K</KRTPN>"},
      {ok("no tag\r\n"), false, "no tag"},
      {{Reply::Kind::Send, httpReply(204, "")}, false, ""},
      {{Reply::Kind::Send, httpReply(500, "<KRTPN>K</KRTPN>")}, false, "error, no this page !"},
  };
  // The replies are set directly, not through call(), because call() wraps its text in ok() and
  // some cases need another status.
  for (const Case& c : cases) {
    server.replyWith(c.reply);
    char out[FLOORLINK_OUT_SIZE];
    EXPECT_EQ(Floorlink_GetKRTPNBySFC("SITE", "S1", "U", "P", out), c.result) << c.reply.bytes;
    EXPECT_EQ(std::string(out), c.output) << c.reply.bytes;
  }
}

TEST_F(Exports, EscapedValuesArriveAsSentAndBenignOnesUnchanged) {
  // Holds the characters that the XML and the form encoding replace, and also a blank, the list
  // separators ';' and ':' and a quote, which must pass through unchanged.
  const std::string sfc = "a&<b>%+c d;e:f\"";
  std::string output;
  EXPECT_TRUE(call([&](char* o) { return Floorlink_Complete(sfc.c_str(), "SITE", "RES", "OP", "U", nullptr, o); },
                   "<DATE_TIME>t</DATE_TIME>", output));
  EXPECT_EQ(output, sfc + ",t");  // the output uses the raw value
  const std::string body = lastBody();
  // A bare '&' would end the message field for a server that decodes forms, and a bare '+' would
  // arrive as a blank.
  ASSERT_EQ(body.find('&'), std::string::npos) << body;  // one form field
  ASSERT_EQ(body.find('+'), std::string::npos) << body;
  // Decoding runs in the reverse order of building: the form encoding was applied last and comes
  // off first, then the XML entities.
  const std::string document = formDecode(body.substr(std::strlen("message=")));
  const std::size_t at = document.find("<ID>"), end = document.find("</ID>");
  ASSERT_NE(end, std::string::npos) << document;
  // The 4 is the length of "<ID>".
  EXPECT_EQ(xmlDecode(document.substr(at + 4, end - at - 4)), sfc);
  // After form decoding alone the value's "<b>" must still be escaped, or it would read as an
  // element of the document.
  EXPECT_EQ(document.find("<b>"), std::string::npos);
}

// Tries lengths on both sides of the limit and checks more than the message: two requests after
// each call show which addresses are really stored. A refused call must change neither address,
// even when only one was too long.
TEST_F(Exports, SetPublicValuesLimits) {
  // The filler is what is left of 255 after the address and the '?', so the length is exact
  // whatever port the server got. One more character makes the shortest address that is refused.
  const std::string ok255 = server.url("/mes") + "?" + std::string(255 - server.url("/mes").size() - 1, 'p');
  const std::string aux255 = server.url("/aux") + "?" + std::string(255 - server.url("/aux").size() - 1, 'q');
  const std::string long256 = ok255 + "x";
  // 128 characters of two bytes each make 256 bytes: the limit counts bytes, so this is refused
  // although it has far fewer than 255 characters.
  const std::string gbk256 = [] {
    std::string s;
    for (int i = 0; i < 128; ++i) s += "\xD6\xD0";
    return s;
  }();
  const std::string mesMessage =
      "\x4D\x45\x53\xBD\xD3\xBF\xDA\xB5\xC4\x55\x52\x4C\xA3\xA8\xB5\xDA\xD2\xBB\xB8\xF6\xB2\xCE\xCA\xFD\xA3\xA9"
      "\xB9\xFD\xB3\xA4\xA3\xAC\xB3\xAC\xB9\xFD\x32\x35\x35\xB8\xF6\xD7\xD6\xBD\xDA\xA1\xA3";
  const std::string auxMessage =
      "\xB8\xBD\xCA\xF4\xB7\xFE\xCE\xF1\xC6\xF7\xBD\xD3\xBF\xDA\xB5\xC4\x55\x52\x4C\xA3\xA8\xB5\xDA\xB6\xFE\xB8\xF6"
      "\xB2\xCE\xCA\xFD\xA3\xA9\xB9\xFD\xB3\xA4\xA3\xAC\xB3\xAC\xB9\xFD\x32\x35\x35\xB8\xF6\xD7\xD6\xBD\xDA\xA1\xA3";
  // These checks cover the test's own data: a slip in a hex string or in the filler shows here and
  // not as a puzzling mismatch below.
  ASSERT_EQ(mesMessage.size(), 47u);
  ASSERT_EQ(auxMessage.size(), 54u);
  ASSERT_EQ(ok255.size(), 255u);

  // When both addresses are too long, the message is the one for the first. Empty and null
  // addresses are accepted and leave the stored one alone, so the fixture's paths are expected
  // again. The expected paths are beginnings only, which spares spelling out the filler.
  struct Case {
    const char* mes;
    const char* aux;
    bool result;
    std::string message, storedMes, storedAux;  // the paths the next requests reach
  } cases[] = {
      {ok255.c_str(), aux255.c_str(), true, "", "/mes?p", "/aux?q"},
      {long256.c_str(), aux255.c_str(), false, mesMessage, "/mes", "/aux?q=1"},
      {long256.c_str(), long256.c_str(), false, mesMessage, "/mes", "/aux?q=1"},
      {ok255.c_str(), long256.c_str(), false, auxMessage, "/mes", "/aux?q=1"},
      {"", "", true, "", "/mes", "/aux?q=1"},
      {nullptr, nullptr, true, "", "/mes", "/aux?q=1"},
      {"", aux255.c_str(), true, "", "/mes", "/aux?q"},
      {gbk256.c_str(), "", false, mesMessage, "/mes", "/aux?q=1"},
  };
  for (const Case& c : cases) {
    // Puts the fixture's addresses back before each case, so no case depends on the one before.
    // The null message pointer is allowed here.
    ASSERT_TRUE(setPublicValues(mesUrl().c_str(), auxUrl().c_str(), nullptr));
    std::vector<char> message(FLOORLINK_MESSAGE_SIZE, 'x');  // on the heap: an overrun is caught under ASan
    EXPECT_EQ(setPublicValues(c.mes, c.aux, message.data()), c.result) << c.message;
    EXPECT_EQ(std::string(message.data()), c.message);
    char out[FLOORLINK_OUT_SIZE];
    // Complete goes to the MES address and GetDatabySFC to the auxiliary one, so together they
    // show both stored values. Their own results do not matter.
    Floorlink_Complete("S1", "", "", "", "", nullptr, out);
    EXPECT_EQ(server.lastRequest().path().substr(0, c.storedMes.size()), c.storedMes);
    Floorlink_GetDatabySFC("S1", "", "", "", out);
    EXPECT_EQ(server.lastRequest().path().substr(0, c.storedAux.size()), c.storedAux);
  }
}

// Conversion goes one way: the reply is turned from UTF-8 into the host's code page, while the
// host's texts are sent byte for byte.
TEST_F(Exports, ReplyIsReadInTheHostCodePage) {
  setenv("FLOORLINK_CODESET", "GBK", 1);
  std::string output;
  // 中文 in UTF-8, an invalid byte, and a character GBK lacks.
  EXPECT_TRUE(call([](char* o) { return Floorlink_GetShopOrderbySFC("S1", "SITE", "U", "P", o); },
                   "<SFSHOPORDER>\xE4\xB8\xAD\xE6\x96\x87\xFF\xF0\x9F\x98\x80</SFSHOPORDER>", output));
  // The two characters become two bytes each. The invalid byte gives one '?', and the four-byte
  // character without a GBK form gives one '?' as a whole, not one for each byte.
  EXPECT_EQ(output, "\xD6\xD0\xCE\xC4??");
  // Host texts go out as they are given.
  EXPECT_NE(lastBody().find("<SFC>S1</SFC>"), std::string::npos);
  call([](char* o) { return Floorlink_GetShopOrderbySFC("\xD6\xD0", "SITE", "U", "P", o); }, "", output);
  // D6 D0 is 中 in GBK; a converted request would carry E4 B8 AD instead.
  EXPECT_NE(lastBody().find("<SFC>\xD6\xD0</SFC>"), std::string::npos);
}

// What happens to a text that is too long depends on the server and the result: MES values and
// failure texts are cut, while an auxiliary value is replaced by a failure. The size is judged
// after conversion, in the host's bytes.
TEST_F(Exports, OutputNeverPassesItsCapacity) {
  setenv("FLOORLINK_CODESET", "GBK", 1);
  std::string chinese;  // 中 in UTF-8, two bytes in GBK
  for (int i = 0; i < 5000; ++i) chinese += "\xE4\xB8\xAD";
  std::string gbk;
  for (int i = 0; i < 5000; ++i) gbk += "\xD6\xD0";

  // The buffer holds 1023 bytes and a NUL. "S," and 510 two-byte characters make 1022; another
  // character would need 1024, so one byte stays unused. "x" and 511 characters make exactly 1023.
  // The query value of 1023 bytes is the longest that is still returned.
  struct Case {
    const char* name;
    std::function<bool(char*)> call;
    std::string reply;
    bool result;
    std::string output;
  } cases[] = {
      // An event the MES server has done stays a success, cut at a character boundary ("S," + 510 characters).
      {"MES value", [](char* o) { return Floorlink_Complete("S", "", "", "", "", nullptr, o); },
       "<DATE_TIME>" + chinese + "</DATE_TIME>", true, "S," + gbk.substr(0, 1020)},
      // A query's value that does not fit is no value.
      {"query value", [](char* o) { return Floorlink_GetDatabySFC("S", "", "", "", o); },
       "<SHOPORDERVALUE>" + chinese + "</SHOPORDERVALUE>", false, FLOORLINK_TEXT_VALUE_TOO_LONG},
      {"query value that fits", [](char* o) { return Floorlink_GetDatabySFC("S", "", "", "", o); },
       "<SHOPORDERVALUE>" + std::string(1023, 'v') + "</SHOPORDERVALUE>", true, std::string(1023, 'v')},
      // A failure text is cut at a character boundary.
      {"server error", [](char* o) { return Floorlink_GetDatabySFC("S", "", "", "", o); },
       "<SFDM_ERROR>x" + chinese + "</SFDM_ERROR>", false, "x" + gbk.substr(0, 1022)},
      {"whole reply", [](char* o) { return Floorlink_Serialize("", "", "", "", "", "", nullptr, o); },
       std::string(10000, 'r'), false, std::string(1023, 'r')},
  };
  for (const Case& c : cases) {
    server.replyWith(ok(c.reply));
    // 64 marked bytes behind the declared size show a write past the end even without a memory
    // checker.
    std::vector<char> out(FLOORLINK_OUT_SIZE + 64, '\x55');
    EXPECT_EQ(c.call(out.data()), c.result) << c.name;
    EXPECT_EQ(std::string(out.data()), c.output) << c.name;
    EXPECT_EQ(std::string(out.begin() + FLOORLINK_OUT_SIZE, out.end()), std::string(64, '\x55')) << c.name;
  }
}

// A reply over the limit is given up with a fixed text, whether it is one byte too long or has no
// end. None of its content reaches the output.
TEST_F(Exports, RepliesPastTheLimitFitTheOutput) {
  const std::string tooLong = "Reply too long: the server sent more than 1048576 bytes";
  // The first reply is over the limit by a single byte. The other two never finish, so the call
  // can return only if reading stops at the limit and does not wait for the end.
  const Reply replies[] = {
      ok(std::string(FLOORLINK_REPLY_MAX + 1, 'r')),
      endless("HTTP/1.1 200 OK\r\n\r\n", std::string(64 * 1024, 'e')),
      endlessGzip(),
  };
  for (const Reply& reply : replies) {
    server.replyWith(reply);
    std::vector<char> out(FLOORLINK_OUT_SIZE + 64, '\x55');
    EXPECT_FALSE(Floorlink_Start("S1", "SITE", "RES", "OP", "U", nullptr, out.data())) << reply.bytes;
    EXPECT_EQ(std::string(out.data()), tooLong) << reply.bytes;
    EXPECT_EQ(std::string(out.begin() + FLOORLINK_OUT_SIZE, out.end()), std::string(64, '\x55'));
  }
  // Just at the limit the reply is read, and the whole reply given as the failure fits the output.
  server.replyWith(ok(std::string(FLOORLINK_REPLY_MAX, 'r')));
  std::vector<char> out(FLOORLINK_OUT_SIZE + 64, '\x55');
  EXPECT_FALSE(Floorlink_Serialize("", "", "", "", "", "", nullptr, out.data()));
  // The limit itself is allowed: the reply is read, holds no tag and becomes the failure text,
  // which is then cut to the buffer. The result is a run of 'r' and not the too-long text.
  EXPECT_EQ(std::string(out.data()), std::string(FLOORLINK_OUT_SIZE - 1, 'r'));
  EXPECT_EQ(std::string(out.begin() + FLOORLINK_OUT_SIZE, out.end()), std::string(64, '\x55'));
}

// A hostile or broken server: nothing its reply says about itself is believed, and nothing it does
// holds the caller past the limits.
TEST_F(Exports, ContentTypeIsNeverLookedAt) {
  // The bytes E4 B8 AD are one character in UTF-8. If the ISO-8859-1 header were believed, they
  // would be read as three characters and come back as six bytes.
  const std::string body = "<SHOPORDERVALUE>\xE4\xB8\xAD 1</SHOPORDERVALUE>";
  for (const char* type : {"", "Content-Type: text/html\r\n", "Content-Type: image/png\r\n",
                           "Content-Type: application/octet-stream\r\n",
                           "Content-Type: text/xml; charset=ISO-8859-1\r\n",
                           "Content-Type: multipart/x-mixed-replace; boundary=zz\r\n",
                           "Content-Type: \x01\xFF\r\nContent-Type: text/plain\r\n"}) {
    server.replyWith({Reply::Kind::Send, httpReply(200, body, type)});
    std::vector<char> out(FLOORLINK_OUT_SIZE, '\x55');
    EXPECT_TRUE(Floorlink_GetDatabySFC("S", "", "", "", out.data())) << type;
    // The output must be the same under each header, image and multipart types and the malformed
    // one included.
    EXPECT_STREQ(out.data(), "\xE4\xB8\xAD 1") << type;
  }
}

TEST_F(Exports, RedirectIsNoPage) {
  // The page it points at would answer well: it is never asked.
  server.setHandler([this](const Request& r) {
    // Answers with a good value, so a client that followed the redirect would return true and fail
    // the checks below.
    if (r.path() == "/elsewhere") return ok("<DATE_TIME>2024-05-06</DATE_TIME>");
    // The redirect's own body also holds a value, so the failure has to come from the status and
    // not from a missing tag.
    return Reply{Reply::Kind::Send, httpReply(status, "<DATE_TIME>2024-05-06</DATE_TIME>",
                                              "Location: " + server.url("/elsewhere") + "\r\n")};
  });
  for (int s : {301, 302, 303, 307, 308}) {
    // Set before the two calls, since the handler reads it when each request arrives.
    status = s;
    std::vector<char> out(FLOORLINK_OUT_SIZE, '\x55');
    EXPECT_FALSE(Floorlink_Start("S1", "SITE", "RES", "OP", "U", nullptr, out.data())) << s;
    EXPECT_STREQ(out.data(), "error, no this page !") << s;
    EXPECT_FALSE(Floorlink_GetDatabySFC("S", "", "", "", out.data())) << s;
    // Both an export for the MES server and one for the auxiliary server are tried, as each uses
    // its own stored address.
    EXPECT_STREQ(out.data(), "error, no this page !") << s;
  }
  for (const Request& r : server.requests()) EXPECT_NE(r.path(), "/elsewhere");
  // Five statuses times two exports: one request for each call, so nothing was repeated and
  // nothing followed.
  EXPECT_EQ(server.requests().size(), 10u);
}

TEST_F(Exports, SilentServerEndsAtTheStallTimeout) {
  // A short limit keeps the test quick, and the expected text below repeats the number, which
  // shows that the setting was used.
  setenv("FLOORLINK_STALL_TIMEOUT_MS", "300", 1);
  // The first server never answers. The second sends a status line and the start of a value before
  // it falls silent, so the limit has to hold in the middle of a reply as well as before it.
  for (const Reply& reply : {Reply{Reply::Kind::Stall, ""}, endless("HTTP/1.1 200 OK\r\n\r\n<DATE_TIME>", "x", 60000)}) {
    server.replyWith(reply);
    std::vector<char> out(FLOORLINK_OUT_SIZE + 64, '\x55');
    EXPECT_FALSE(Floorlink_Start("S1", "SITE", "RES", "OP", "U", nullptr, out.data()));
    // The part already received is dropped: the output is the timeout text alone, with no piece of
    // the unfinished value.
    EXPECT_STREQ(out.data(), "Operation timed out: the server sent nothing for 300 ms");
    EXPECT_EQ(std::string(out.begin() + FLOORLINK_OUT_SIZE, out.end()), std::string(64, '\x55'));
  }
}
