// Inside the platform: a text meant for a log line or an error text with the
// secrets it may hold (the access token, the proxy's credentials) masked.
#ifndef MERO_PLATFORM_SECRET_MASK_H
#define MERO_PLATFORM_SECRET_MASK_H

#include <string>
#include <vector>

namespace merohost {

// strText with each appearance of a secret replaced by "***".  A secret of
// at least 8 characters is masked wherever it appears; a shorter one only
// where it stands whole, not as a piece of a longer word (a proxy user "u"
// leaves "tunnel" as it is).  Empty secrets are ignored.
std::string MaskSecrets(std::string strText, const std::vector<std::string> &secrets);

}  // namespace merohost

#endif
