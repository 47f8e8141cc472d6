// The secrets check run after every box test: no access token, password or
// proxy credential of the test may appear in a log line of the box or in a
// file the test left in the box, outside the credential store (and the
// request settings, where an administrator puts the proxy credentials).
#ifndef MEROHUB_TESTS_SECRETS_SCAN_H
#define MEROHUB_TESTS_SECRETS_SCAN_H

#include <string>
#include <vector>

#include "box_fixture.h"

namespace boxtest {

// A secret of the running test (tokens handed to the box or the server,
// passwords, proxy credentials).  Texts shorter than 8 bytes are ignored: a
// shorter "secret" would match ordinary text.
void DeclareSecret(const std::string &strSecret);
// Forgets the declared secrets (a new test begins).
void ForgetSecrets();

// Where the test's secrets show: "log: <line>" or "file: <path>" for each
// finding.  The secrets are the declared ones and every access token the
// credential store holds now.  The server simulator's own lines and files
// are the server's, not the box's, and are not looked at.
std::vector<std::string> SecretLeaks(const std::vector<LogLine> &lines);

}  // namespace boxtest

#endif
