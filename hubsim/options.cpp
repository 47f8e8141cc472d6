// hubsim's command line and its help text.
#include "options.h"

#include <arpa/inet.h>
#include <stdlib.h>

namespace hubsim {
namespace {

// Turns the command line into an Options value, refusing whatever the simulator could not run
// with, and supplies the text for --help. ParseOptions walks the arguments once: flags first, then
// options that take the following argument as their value, with numbers going through ReadNumber
// and addresses through IsLoopback. Whether any listener is left is judged after the walk, since
// it depends on two options together. Errors are returned as text for the caller to print. This
// limit applies to the plain and the TLS listeners separately, so 32 can run in all.
const int I_MAX_LISTENERS = 16;

// Takes a decimal number only if the whole text is used up and lies from iMin to iMax; otherwise
// iOut keeps its value. "8x" stops at the x and is refused, while "+8" and " 8" pass, because
// strtol skips leading blanks and reads a sign.
bool ReadNumber(const std::string &strText, int iMin, int iMax, int &iOut)
{
    // strtol would read an empty text as 0 and stop at its end, so without this test an empty
    // value would pass wherever 0 is allowed.
    if (strText.empty()) {
        return false;
    }
    char *pEnd = nullptr;
    long l = strtol(strText.c_str(), &pEnd, 10);
    // A number too large for long comes back as LONG_MAX, and one too small as LONG_MIN, so the
    // range test refuses those too. It also makes the cast below lossless.
    if (*pEnd != '\0' || l < iMin || l > iMax) {
        return false;
    }
    iOut = static_cast<int>(l);
    return true;
}

// Only loopback: hubsim is a test server and must not be reachable from elsewhere.
bool IsLoopback(const std::string &strAddress)
{
    struct in_addr addr4;
    if (inet_pton(AF_INET, strAddress.c_str(), &addr4) == 1) {
        return (ntohl(addr4.s_addr) >> 24) == 127;
    }
    // Reached when the text is no IPv4 address. Only ::1 counts here, in any spelling inet_pton
    // reads; an IPv4 loopback address mapped into IPv6 does not. Host names are refused as well,
    // "localhost" included, because inet_pton looks nothing up.
    struct in6_addr addr6;
    return inet_pton(AF_INET6, strAddress.c_str(), &addr6) == 1 && IN6_IS_ADDR_LOOPBACK(&addr6);
}

}  // namespace

// Works directly on the caller's options: what is not given keeps the value it came with, and an
// option given twice takes the later value. After a failure the options read so far stay set, so
// the caller must not use them.
bool ParseOptions(int argc, char **argv, Options &options, std::string &strError)
{
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        // Flags without a value are dealt with before the test for a following argument, so they
        // may stand last on the line.
        if (strArg == "--help" || strArg == "-h") {
            options.blHelp = true;
            continue;
        }
        if (strArg == "--version") {
            options.blVersion = true;
            continue;
        }
        if (strArg == "--quiet" || strArg == "-q") {
            options.blQuiet = true;
            continue;
        }
        // The last argument is not a flag, so it is either an option lacking its value or a name
        // nobody knows: "--http" gives "--http needs a value", "--foo" gives "unknown option
        // --foo". A new option with a value has to be added to this list as well as to the chain
        // below, or its message will be the wrong one.
        if (i + 1 >= argc) {
            strError = strArg == "--http" || strArg == "--https" || strArg == "--control-port" ||
                               strArg == "--ports-file" || strArg == "--ca-out" || strArg == "--bind" ||
                               strArg == "--workers" || strArg == "--files-dir"
                           ? strArg + " needs a value"
                           : "unknown option " + strArg;
            return false;
        }
        // The next argument is taken as the value whatever it looks like: "--ca-out --quiet" names
        // a file "--quiet" and does not silence anything. The increment here, on top of the loop's
        // own, steps over the value.
        const std::string strValue = argv[++i];
        if (strArg == "--http" || strArg == "--https") {
            // A reference to the right counter lets both options share one check and one message.
            int &n = strArg == "--http" ? options.nHttp : options.nHttps;
            if (!ReadNumber(strValue, 0, I_MAX_LISTENERS, n)) {
                strError = strArg + " takes a number from 0 to " + std::to_string(I_MAX_LISTENERS);
                return false;
            }
        } else if (strArg == "--control-port") {
            // 0 is allowed and makes Run ask for a free port instead of a fixed one.
            if (!ReadNumber(strValue, 0, 65535, options.iControlPort)) {
                strError = "--control-port takes a port number (0: any)";
                return false;
            }
        } else if (strArg == "--ports-file") {
            // Paths are stored unchecked; one that cannot be written shows up only in Run, after
            // the listeners are up. An empty path means that no file is written.
            options.strPortsFile = strValue;
        } else if (strArg == "--files-dir") {
            // An empty value counts as not given, and the file store then makes a fresh folder of
            // its own.
            options.strFilesDir = strValue;
        } else if (strArg == "--ca-out") {
            options.strCaOut = strValue;
        } else if (strArg == "--bind") {
            // Refused here, before anything is bound. The one address serves the WebAPI listeners
            // and the control interface alike, so this single test covers them all.
            if (!IsLoopback(strValue)) {
                strError = "--bind takes a loopback address (127.0.0.0/8 or ::1), not " + strValue;
                return false;
            }
            options.strBind = strValue;
        } else if (strArg == "--workers") {
            // The lower limit is 1, not 0, since requests are answered by the workers. The number
            // holds for each listener, so four listeners with 32 workers can have 128 in all.
            if (!ReadNumber(strValue, 1, 1024, options.nWorkers)) {
                strError = "--workers takes a number from 1 to 1024";
                return false;
            }
        } else {
            strError = "unknown option " + strArg;
            return false;
        }
    }
    // "--http 0" alone is fine as long as the TLS count is above 0; only a sum of 0 is refused.
    // Help and version start no listener, so they are let through even with both counts at 0.
    if (!options.blHelp && !options.blVersion && options.nHttp + options.nHttps == 0) {
        strError = "no listener: give --http or --https a number above 0";
        return false;
    }
    return true;
}

// The defaults, ranges and option names in this text are written by hand, not taken from the
// constants or from Options. A change in ParseOptions, such as another I_MAX_LISTENERS, has to be
// repeated here.
std::string HelpText()
{
    // In a raw string the quotes and backslashes of the examples need no escapes, and line breaks
    // are printed as they stand. A closing parenthesis directly followed by a double quote would
    // end the text early, so new help lines must avoid that pair.
    return R"(hubsim: a HUB server simulator for tests and by-hand trials, on loopback only.

Usage:
  hubsim [--http N] [--https M] [--control-port P] [--ports-file FILE]
         [--ca-out FILE] [--bind ADDRESS] [--workers N] [--files-dir DIR] [--quiet]
  hubsim --help | --version

Options:
  --http N           plain HTTP WebAPI listeners, named http0, http1, ... (default 1, 0 to 16)
  --https M          TLS WebAPI listeners, named https0, https1, ... (default 1, 0 to 16)
  --control-port P   port of the control interface (default 0: one of its own choosing)
  --ports-file FILE  once everything listens, write {"control":P,"http":[..],"https":[..]}
                     to FILE (through a temporary file and a rename)
  --ca-out FILE      write the PEM certificate of hubsim's test CA to FILE; a box trusts
                     hubsim's TLS listeners with it (the stand-in platform reads
                     /usr/mero/host/ca.pem)
  --bind ADDRESS     loopback address to listen on (default 127.0.0.1; 127.0.0.0/8 or ::1)
  --workers N        worker threads of each listener (default 32, 1 to 1024); a
                     kept-alive client connection holds one while it is open
  --files-dir DIR    the folder of the files that the download API serves (made when
                     missing; default a fresh folder /tmp/hubsim-files-XXXXXX)
  --quiet, -q        print nothing but errors
  --help, -h         this text
  --version          hubsim's version (that of the HUB client library it comes with)

Every listener and the control port take a free port of their own (port 0);
the ports are printed on standard output as one JSON line (unless --quiet) and
written to --ports-file, with "files_dir", the files folder, and "seal_key", the
public sealing key of this start (base64; a box that joins over plain http only
pins it beforehand: merohubctl seal-key pin KEY).  At each start
hubsim makes a new test CA and a server certificate for IP:127.0.0.1, IP:::1 and
DNS:localhost, in memory.  SIGTERM or SIGINT stops it at once, also while
requests hang.

WebAPI (docs/webapi-protocol.md): POST /webapi/entry.cgi, form fields api, version,
method, _token (the access token) and each parameter as JSON text.  Answers are
{"success":true,"data":{..}} or {"success":false,"error":{"code":N}}.
  MERO.API.Info  query          no token; "query" = API name(s) or "ALL"; the answer
                                carries "seal_key" (the X25519 key for sealed bodies)
  MERO.HUB.RPC   join           "access_token" must be a join token made through the
                                control interface (used up by the join) or the token the
                                same "sn" already holds; registers the box under "sn"
                                with every fact sent, the token becomes its access token
  MERO.HUB.RPC.ClientInfo update  records the facts sent in the box's "updates"
  MERO.HUB.RPC.Log push           records the log record in the box's "logs"
  MERO.HUB.RPC.File download      "path" = a file of the files folder ("/pkg/a.bin" is
                                  DIR/pkg/a.bin; "." and ".." are refused): its bytes, sent
                                  in pieces as they are read, or HTTP 304 when "md5" is
                                  their MD5 digest.  Its errors come with an HTTP status:
                                  400 no "path", 403 a missing or wrong token (105/1101
                                  in the body), 404 no such file; over a sealed request a
                                  file above 16 MiB gets 413 (a sealed answer is one piece)
  registered API/method           {"success":true,"data":<registered data>}
Error codes: 101 a required parameter is missing, 102 unknown API or method,
105 missing or wrong access token, 1101 the box was forgotten, 400 join with an
unknown join token; HTTP 404 for a download of an unknown file.
Sealed bodies (encryption mode 2): a request with the header X-Mero-Sealed: 1 and
the form _sealed=<envelope> is opened and its answer sealed; one that does not
open gets HTTP 400.

Control interface (http://ADDRESS:P, JSON bodies, every answer has "ok"):
  (a request whose Host is not loopback or localhost, and a call other than GET
  whose Origin header is not the control port's own, get HTTP 403: pages of
  other sites in a browser cannot steer hubsim; curl sends no Origin)
  GET  /ready                       ready once every listener listens
  GET  /ports                       the ports
  GET  /listeners                   [{"name","tls","port","open"}]
  POST /listeners/close {"name":"http0"}   refuse connections (open ones are dropped)
  POST /listeners/open  {"name":"http0"}   listen again on the same port
  POST /faults {fault}              add a fault; GET /faults lists them;
  DELETE /faults or POST /faults/clear     remove every fault
  GET  /requests                    every request received, oldest first: listener, tls,
                                    method, path, headers, body (raw, as received),
                                    body_bytes, remote_port, sealed, form (decoded,
                                    opened when sealed), fault (kind applied), status,
                                    time_ms (arrival), box (serial number of the box
                                    whose token or join it carries, "" when none),
                                    code (0 or the WebAPI error code answered; absent
                                    when the answer was no WebAPI answer)
       ?last=N&box=SN&api=NAME      only the last N (0: all) of those from box SN to API NAME
  DELETE /requests or POST /requests/clear
  POST /join-tokens {"token":T}     a join token (random when T is left out) -> {"token"}
  GET  /join-tokens
  POST /boxes {"sn":S,"token":T}    a box the server knows, with access token T
  POST /boxes/forget {"sn":S}       the server forgets the box: its token gets 1101
  GET  /boxes                       {"boxes":{"<sn>":{"token","known","facts","updates","logs"}}}
  GET  /boxes?tokens=hidden         the same with "token_set" (true/false) in place of "token"
  GET  /logs                        {"logs":[{"sn","record"}]}: every log record pushed, oldest first
  POST /apis {"api","method","data"}  answer that API/method to a valid token
  GET  /apis
  POST /files {"path","content"} or {"path","content_base64"}   a file to download
  POST /files {"path","size":N,"seed":S}   a file of N pseudo-random bytes (the same
                                    bytes for the same seed), written piece by piece
  GET  /files                       {"files":{"/pkg/a.bin":size},"folder":DIR}
  POST /reset                       forget boxes, join tokens, APIs, files, faults, requests
  GET  /                           the dashboard: a web page of the boxes, requests, log
                                    records, listeners and faults, with switches made of
                                    the calls above (?box=SN&api=NAME&lang=CODE)

A fault: {"api":A (default "*": every API),"method":M (optional),"kind":K,
          "count":N (optional; default every time),"raw":true (optional)}
  "error"    with "code":C      answer {"success":false,"error":{"code":C}}
  "delay"    with "ms":T        answer normally after T ms (at most 600000)
  "cut"                         process the request, send half of the answer, close
                                (a download: half of the file's bytes)
  "garbage"                     answer a body that is not JSON
  "empty"                       answer an empty body
  "oversize" with "bytes":B     answer a JSON body of B bytes (64 to 268435456)
  "hang"                        accept and never answer (until the listener closes
                                or hubsim stops)
  "status"   with "status":S    answer HTTP status S with an empty body
  "answer"   with "answer":V    answer exactly the JSON value V, for example
                                {"success":false} with no "error" member
The answer of a sealed request is sealed, fault bodies included; "raw":true sends
the fault's body unsealed.

Example:
  hubsim --http 1 --https 1 --ports-file /tmp/p.json --ca-out /tmp/ca.pem
  curl -s http://127.0.0.1:<control>/join-tokens -d '{"token":"T1"}'
  curl -s http://127.0.0.1:<http0>/webapi/entry.cgi \
       -d api=MERO.API.Info -d version=1 -d method=query -d query='"ALL"'
)";
}

}  // namespace hubsim
