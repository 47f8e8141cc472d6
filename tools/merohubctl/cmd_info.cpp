// merohubctl info: the client info store, in which the library leaves facts
// about its recent state (key "status": success, no_permission, error,
// no_connection).
#include <errno.h>
#include <sys/stat.h>

#include "base/box_names.h"
#include "ctl_common.h"
#include "merohubclient.h"

namespace ctl {
namespace {

int RunInfo(const Args &args)
{
    if (args.size() == 2 && args[0] == "get") {
        std::string strValue;
        struct stat st;
        // A box that never wrote a value has no store yet: every key is unset.
        const bool blNoStore = stat(SZ_CLIENT_INFO_FILE, &st) != 0 && errno == ENOENT;
        if (!blNoStore && !MEROHUBClientGetInfo(args[1], strValue)) {
            // The store logs nothing of its own.
            return FailedNext("the client info store " SZ_CLIENT_INFO_FILE " cannot be read",
                              "check that it is a regular file this user may read");
        }
        Json::Value jsOut(Json::objectValue);
        jsOut["key"] = args[1];
        jsOut["value"] = strValue;
        Report(jsOut, strValue);
        return EXIT_OK;
    }
    if (args.size() == 3 && args[0] == "set") {
        if (!MEROHUBClientSetInfo(args[1], args[2])) {
            return FailedNext("the value was not written (the store's lock or file could not be used)",
                              "check " SZ_CLIENT_INFO_FILE " and its lock file " SZ_CLIENT_INFO_LOCK);
        }
        Say(args[1] + " set");
        return EXIT_OK;
    }
    return Usage("info needs 'get KEY' or 'set KEY VALUE'", "info");
}

}  // namespace

const Group GROUP_INFO = {
    "info",
    "  info get KEY\n"
    "      Prints the value stored under KEY in the client info store (an empty\n"
    "      line when the key was never written, also on a box that never wrote one).\n"
    "  info set KEY VALUE\n"
    "      Stores VALUE under KEY (writers are serialised by the store's lock).\n",
    RunInfo,
};

}  // namespace ctl
