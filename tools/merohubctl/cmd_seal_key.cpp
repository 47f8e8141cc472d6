// merohubctl seal-key: the HUB server's sealing key that the box holds every
// plain-http endpoint to (encryption mode 2).  A box that reaches its server
// over https learns it at the join; an administrator whose box must join over
// plain http only pins it beforehand, as the HUB server shows it.
#include "ctl_common.h"
#include "host/mero_seal_key.h"

namespace ctl {
namespace {

int RunSealKey(const Args &args)
{
    std::string strWhy;
    if (args.size() == 1 && args[0] == "show") {
        std::string strKey;
        std::string strSource;
        if (!MERO::SealKey::Get(strKey, strSource, strWhy)) {
            if (!strWhy.empty()) {
                return FailedNext("the box's sealing key cannot be read: " + strWhy,
                                  "forget it (merohubctl seal-key forget) and let the box learn it again");
            }
            Json::Value jsOut(Json::objectValue);
            jsOut["key"] = Json::Value();
            Report(jsOut, "no sealing key of the HUB server is held");
            return EXIT_OK;
        }
        Json::Value jsOut(Json::objectValue);
        jsOut["key"] = strKey;
        jsOut["source"] = strSource;
        Report(jsOut, strKey + " (" + strSource + ")");
        return EXIT_OK;
    }
    if (args.size() == 2 && args[0] == "pin") {
        if (!MERO::SealKey::Pin(args[1], strWhy)) {
            return Failed("the key was not pinned: " + strWhy);
        }
        Say("the HUB server's sealing key is pinned");
        return EXIT_OK;
    }
    if (args.size() == 1 && args[0] == "forget") {
        if (!MERO::SealKey::Forget(strWhy)) {
            return Failed("the key was not forgotten: " + strWhy);
        }
        Say("no sealing key of the HUB server is held");
        return EXIT_OK;
    }
    return Usage("seal-key needs 'show', 'pin KEY' or 'forget'", "seal-key");
}

}  // namespace

const Group GROUP_SEAL_KEY = {
    "seal-key",
    "  seal-key show\n"
    "      Prints the HUB server's sealing key the box holds (base64) and where it\n"
    "      is from: \"https\" (a connection test over verified https, as at a\n"
    "      join), \"pinned\" (by the administrator) or \"first use\".\n"
    "  seal-key pin KEY\n"
    "      Pins KEY, the server's sealing key as the HUB server shows it (base64\n"
    "      of 32 bytes), before a join over plain http only: every plain-http\n"
    "      endpoint of the server is then held to it.\n"
    "  seal-key forget\n"
    "      Forgets the key held; the box learns it again over https, or from a\n"
    "      new pin.\n",
    RunSealKey,
};

}  // namespace ctl
