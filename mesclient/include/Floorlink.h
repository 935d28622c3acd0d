/* Floorlink: the MES client's exported interface, usable from C and C++.
 *
 * A line-station host loads libFloorlink.so, stores the two server addresses with setPublicValues and
 * then reports production events to the MES server and queries unit data from the auxiliary server.
 * Every export makes exactly one HTTP POST on the caller's thread and returns when the exchange is over;
 * the library keeps only the two addresses between calls, takes no lock and starts no thread of its own.
 *
 * Texts. Every text argument is a NUL-terminated 8-bit string in the host's code page; a null text
 * argument is read as "(null)". Trailing white space (bytes 09..0D and 20) is removed from each
 * argument, leading white space stays. Replies arrive as UTF-8 and are converted to the host's code
 * page before they are read.
 *
 * The host's code page is the codeset of the environment's locale (LC_ALL, LC_CTYPE, LANG), read without
 * changing the host's own locale. The C and POSIX locales, and a locale that is not installed, count as
 * UTF-8. The environment variable FLOORLINK_CODESET, when set and not empty, names the code page instead
 * (an iconv name such as "GBK" or "CP936"); tests use it.
 *
 * Output. The last argument of every export, `out`, is the caller's buffer of FLOORLINK_OUT_SIZE bytes.
 * Every export writes its output text and a NUL into it on every path and never writes more than
 * FLOORLINK_OUT_SIZE bytes (a null `out` is left alone). A text that does not fit is handled so:
 *   - a failure text (result 0) is cut at a character boundary of the host's code page;
 *   - a value of one of the seven MES-server transactions (Floorlink_Start, _Complete, _NC_Complete,
 *     _Serialize, _Data_Collect, _Data_Collect_bak20090410, _AssembleComponents) is cut at a character
 *     boundary and the result stays 1: the server has done the event, so the host must not repeat it;
 *   - a value of one of the nine auxiliary-server queries gives the result 0 and the output
 *     FLOORLINK_TEXT_VALUE_TOO_LONG.
 *
 * Failure texts of the transport: "URL error" (no stored address, an address that cannot be split, or
 * a scheme other than http and https), "Connection server error" and "open request error" (the HTTP
 * client could not set up a request), "error, no this page !" (a status outside 200..299), a text
 * naming the limit a reply or a request went past (see Replies and Time-outs), or the HTTP client's own
 * text (refused connection, connect time-out, TLS failure, broken transfer). A server error reply
 * gives the server's text, and a reply without the expected element gives the whole reply.
 *
 * Transport. http addresses are reached by plain HTTP/1.0, https addresses over TLS with the peer's
 * certificate and host name checked against the system's certificate store; every other scheme is
 * refused. Redirects are not followed. Proxies come from the usual environment variables (http_proxy,
 * https_proxy, all_proxy, no_proxy). A compressed reply (gzip, deflate) is decoded.
 *
 * Replies. A reply's content is read up to FLOORLINK_REPLY_MAX bytes after decoding; a longer one, or an
 * endless one, ends the call as a transport failure naming the limit, while the server may still be
 * sending. The HTTP client bounds the header lines itself.
 *
 * Time-outs. Connecting (TLS handshake included) may take FLOORLINK_CONNECT_TIMEOUT_MS milliseconds; a
 * request that moves no byte either way, header bytes included, for FLOORLINK_STALL_TIMEOUT_MS
 * milliseconds (checked about once a second) is given up; and the whole request, from connecting to the
 * last byte of the reply, may take FLOORLINK_REQUEST_TIMEOUT_MS milliseconds, so that a server that
 * trickles its reply cannot hold the caller longer. Each ends the call as a transport failure naming it.
 * The environment variables FLOORLINK_CONNECT_TIMEOUT_MS, FLOORLINK_STALL_TIMEOUT_MS and
 * FLOORLINK_REQUEST_TIMEOUT_MS (decimal milliseconds, read on every call) set shorter values; a value
 * that is not a number, below 1 or above the default is ignored.
 *
 * Request bodies. Each request is "message=" and one PRODUCTION_REQUEST document. In every argument
 * placed in the document '&', '<' and '>' are written as "&amp;", "&lt;" and "&gt;", and then in the
 * form body '%', '&' and '+' are written as "%25", "%26" and "%2B", so that a server that form-decodes
 * the body reads the document as it was built. Arguments without those five characters are sent byte
 * for byte as given; they are never converted from the host's code page. */
#ifndef FLOORLINK_H
#define FLOORLINK_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the `out` buffer of every export, terminating NUL included. */
#define FLOORLINK_OUT_SIZE 1024
/* Smallest size of setPublicValues' `message` buffer: it holds the longer refusal message and its NUL. */
#define FLOORLINK_MESSAGE_SIZE 55
/* Longest server address setPublicValues takes, in bytes. */
#define FLOORLINK_URL_MAX 255
/* Output of a query whose value does not fit into FLOORLINK_OUT_SIZE bytes (result 0). */
#define FLOORLINK_TEXT_VALUE_TOO_LONG "reply value too long for the output buffer"
/* Default time-outs (see Time-outs above). */
#define FLOORLINK_CONNECT_TIMEOUT_MS 30000
#define FLOORLINK_STALL_TIMEOUT_MS 60000
#define FLOORLINK_REQUEST_TIMEOUT_MS 120000
/* Largest reply, in bytes after decoding, that is read (see Replies above). */
#define FLOORLINK_REPLY_MAX (1024 * 1024)

#define FLOORLINK_API __attribute__((visibility("default")))

/* The exports are listed in the order of their ordinals on the original platform (1..17, 14 being
 * setPublicValues); ELF has no ordinals, the names alone identify them. "MES" marks the seven production
 * transactions posted to the MES server, "aux" the nine queries posted to the auxiliary server, whose
 * password travels inside the body (use https). The value after "Result 1:" is the output on success. */

/*  1 MES. Result 1: "sfc,DATE_TIME", or sfc alone when the server reports the unit as already started
 *  at this operation: an error reply that holds "13961", the unit's number in double quotes, and the
 *  operation in double quotes exactly twice. */
FLOORLINK_API bool Floorlink_Start(const char* sfc, const char* site, const char* resource,
                                   const char* operation, const char* user, const char* spare, char* out);
/*  2 MES. Result 1: "sfc,DATE_TIME". */
FLOORLINK_API bool Floorlink_Complete(const char* sfc, const char* site, const char* resource,
                                      const char* operation, const char* user, const char* spare, char* out);
/*  3 MES. Result 1: "ncContext,INC_DATE_TIME". */
FLOORLINK_API bool Floorlink_NC_Complete(const char* ncContext, const char* site, const char* resource,
                                         const char* operation, const char* comments, const char* ncCode,
                                         const char* owner, const char* spare, char* out);
/*  4 MES. newSfcList: new numbers separated by ';'. Result 1: NEW_SFC_BO. */
FLOORLINK_API bool Floorlink_Serialize(const char* site, const char* sfc, const char* newSfcList,
                                       const char* resource, const char* operation, const char* user,
                                       const char* spare, char* out);
/*  5 MES. measures: "name:value" items separated by ';'. Result 1: TRANSACTION_ID. */
FLOORLINK_API bool Floorlink_Data_Collect_bak20090410(const char* site, const char* sfc, const char* shopOrder,
                                                      const char* resource, const char* operation,
                                                      const char* measures, const char* user,
                                                      const char* spare, char* out);
/*  6 aux. Result 1: "sfc,SFCSTATE,SFCCOPERATION". */
FLOORLINK_API bool Floorlink_GetSFCState(const char* sfc, const char* site, const char* user,
                                         const char* password, char* out);
/*  7 aux. Result 1: NUMBER. */
FLOORLINK_API bool Floorlink_GetMEIDbySFC_bak20090410(const char* sfc, const char* site, const char* user,
                                                      const char* password, char* out);
/*  8 aux. Result 1: SHOPORDERVALUE. */
FLOORLINK_API bool Floorlink_GetDatabySFC(const char* sfc, const char* site, const char* user,
                                          const char* password, char* out);
/*  9 aux. Result 1: SERIALIZSTATE. */
FLOORLINK_API bool Floorlink_GetSerializeStatebySFC(const char* sfc, const char* site, const char* user,
                                                    const char* password, char* out);
/* 10 aux. Result 1: SFSHOPORDER. */
FLOORLINK_API bool Floorlink_GetShopOrderbySFC(const char* sfc, const char* site, const char* user,
                                               const char* password, char* out);
/* 11 aux. Result 1: SERVERDATETIME. */
FLOORLINK_API bool Floorlink_GetServerDateTime(const char* site, const char* format, const char* user,
                                               const char* password, char* out);
/* 12 aux. Result 1: NUMBER. */
FLOORLINK_API bool Floorlink_GetNumberbySFC(const char* sfc, const char* site, const char* numberStore,
                                            const char* model, const char* user, const char* password,
                                            char* out);
/* 13 MES. measures as for ordinal 5. Result 1: TRANSACTION_ID. */
FLOORLINK_API bool Floorlink_Data_Collect(const char* site, const char* sfc, const char* dcGroup,
                                          const char* dcRevision, const char* shopOrder, const char* resource,
                                          const char* operation, const char* measures, const char* user,
                                          const char* spare, char* out);
/* 14. Stores the MES server's and the auxiliary server's addresses; an empty (or null) one keeps the
 * stored address. When either is longer than FLOORLINK_URL_MAX bytes nothing is stored, the result is 0
 * and `message` (at least FLOORLINK_MESSAGE_SIZE bytes, may be null) receives the refusal message in GBK
 * bytes; otherwise it receives "" and the result is 1. Call it before any request, not while a request
 * runs on another thread. */
FLOORLINK_API bool setPublicValues(const char* mesUrl, const char* auxUrl, char* message);
/* 15 aux. Result 1: NUMBER. */
FLOORLINK_API bool Floorlink_CreateNumberbySFC(const char* sfc, const char* site, const char* numberStore,
                                               const char* model, const char* how, const char* user,
                                               const char* password, char* out);
/* 16 aux. Result 1: KRTPN. */
FLOORLINK_API bool Floorlink_GetKRTPNBySFC(const char* site, const char* sfc, const char* user,
                                           const char* password, char* out);
/* 17 MES. Result 1: the source text of the reply's ASSEMBLE_COMPONENTS element. */
FLOORLINK_API bool Floorlink_AssembleComponents(const char* site, const char* invSfc, const char* parentSfc,
                                                const char* resource, const char* operation,
                                                const char* identifier, const char* user, const char* spare,
                                                char* out);

#ifdef __cplusplus
}
#endif

#endif
