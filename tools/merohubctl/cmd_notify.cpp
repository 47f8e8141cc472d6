// merohubctl notify, badge: the administrators' desktop notification and the
// badge of the HUB page.
#include <limits.h>

#include "base/host_ptr.h"
#include "ctl_common.h"
#include "host/mlibc.h"
#include "merohubclient.h"

namespace ctl {
namespace {

// "NAME=VALUE" or "%NAME%=VALUE" -> the placeholder "%NAME%" and its value.
bool ParsePlaceholder(const std::string &strArg, std::string &strKey, std::string &strValue)
{
    // Splits at the first '=', so a value may hold more of them: "A=b=c" gives %A% and "b=c". "A="
    // gives an empty value, while "=x" is refused for want of a name.
    size_t pos = strArg.find('=');
    if (pos == std::string::npos || pos == 0) {
        return false;
    }
    strKey = strArg.substr(0, pos);
    strValue = strArg.substr(pos + 1);
    // The size test keeps a lone "%" from passing as already wrapped, since its one character is
    // both front and back. "NAME" becomes "%NAME%", and "%NAME%" stays as it is.
    if (strKey.size() < 2 || strKey.front() != '%' || strKey.back() != '%') {
        strKey = "%" + strKey + "%";
    }
    return true;
}

// Builds the placeholder hash from the arguments, sends the notification, and only then reads the
// hash back for the printout, so that additions by the library show up too.
int RunNotify(const Args &args)
{
    if (args.empty() || args[0].empty()) {
        return Usage("notify needs a TAG", "notify");
    }
    // Always a hash of this program's: the library adds what it fills in
    // (%HUB_SERVER%), so the placeholders printed are the ones sent.
    merobase::SzHashSlot hash;
    // The slot is filled through its address, and the same address goes to the calls below, which
    // may therefore replace the hash.
    if ((*hash.Address() = MLIBCSzHashAlloc(512)) == nullptr) {
        return FailedNext("out of memory", "");
    }
    // args[0] is the TAG, so the placeholders start at 1. One malformed argument ends the command
    // before anything is sent.
    for (size_t i = 1; i < args.size(); ++i) {
        std::string strKey;
        std::string strValue;
        if (!ParsePlaceholder(args[i], strKey, strValue)) {
            return Usage("placeholder '" + args[i] + "' is not KEY=VALUE", "notify");
        }
        if (MLIBCSzHashSetValue(hash.Address(), strKey.c_str(), strValue.c_str()) < 0) {
            return FailedNext("cannot set placeholder " + strKey, "");
        }
    }
    SendNotification(args[0].c_str(), hash.Address());
    // Fetched only after the send: a pointer taken earlier could be out of date, because the send
    // was given the slot's address.
    const MLIBSZHASH *pHash = hash.Get();
    Json::Value jsOut(Json::objectValue);
    jsOut["tag"] = args[0];
    jsOut["placeholders"] = Json::Value(Json::objectValue);
    if (pHash != nullptr) {
        for (int i = 0; i < pHash->nItem; ++i) {
            const MLIBSZHASH_PAIR &pair = pHash->pPairs[i];
            // Pairs without a key are skipped, and a null value is printed as an empty string,
            // since a JSON string cannot be made from a null pointer.
            if (pair.szKey != nullptr) {
                jsOut["placeholders"][pair.szKey] = pair.szValue != nullptr ? pair.szValue : "";
            }
        }
    }
    PrintJson(jsOut);
    return EXIT_OK;
}

int RunBadge(const Args &args)
{
    long long lCount = 0;
    // The count of arguments is tested first, so args[0] is read only when it exists. The int
    // range makes the cast below lossless.
    if (args.size() != 1 || !ParseInteger(args[0], INT_MIN, INT_MAX, lCount)) {
        return Usage("badge needs one integer COUNT", "badge");
    }
    // All three cases go to the library, negative counts included; the branches below only choose
    // the message.
    ShowBadge(static_cast<int>(lCount));
    if (lCount > 0) {
        Say("badge set to " + args[0]);
    } else if (lCount == 0) {
        Say("badge removed");
    } else {
        Say("negative count: badge left as it was");
    }
    return EXIT_OK;
}

}  // namespace

const Group GROUP_NOTIFY = {
    "notify",
    "  notify TAG [KEY=VALUE...]\n"
    "      Sends the notification TAG (e.g. HUBClientConnectFailed) to the\n"
    "      administrators; each KEY=VALUE sets the placeholder %KEY% (the %s may\n"
    "      be given).  %HUB_SERVER% is filled in from the credential when not\n"
    "      given.  Prints the tag and the placeholders sent.\n",
    RunNotify,
};

const Group GROUP_BADGE = {
    "badge",
    "  badge COUNT\n"
    "      Sets the badge of the HUB page to COUNT (> 0), removes it (0), or\n"
    "      leaves it (< 0).\n",
    RunBadge,
};

}  // namespace ctl
