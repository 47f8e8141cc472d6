// merohubctl user: the HUB service account "MeroHUB" through which the
// server acts on the box.  Its password is random and never shown.
#include "ctl_common.h"
#include "merohubclient.h"

namespace ctl {
namespace {

// Each branch wants exactly one argument, so "user create x" falls through to the usage error and
// changes no account.
int RunUser(const Args &args)
{
    if (args.size() == 1 && args[0] == "create") {
        if (!MEROHUBClientCreateServerUser()) {
            // SZ_HUB_USER is joined to the texts around it at compile time, so it has to remain a
            // macro for a string literal.
            return Failed("the service account " SZ_HUB_USER " was not made whole");
        }
        Say("service account " SZ_HUB_USER " ready (new random password, member of administrators)");
        return EXIT_OK;
    }
    if (args.size() == 1 && args[0] == "delete") {
        if (!MEROHUBClientDeleteServerUser()) {
            return Failed("the service account " SZ_HUB_USER " was not deleted");
        }
        Say("service account " SZ_HUB_USER " gone");
        return EXIT_OK;
    }
    return Usage("user needs 'create' or 'delete'", "user");
}

}  // namespace

// "create" and "delete" appear both here and in RunUser and have to match: a subcommand that this
// help does not list is refused by CheckCommandLine.
const Group GROUP_USER = {
    "user",
    "  user create\n"
    "      Creates the HUB service account " SZ_HUB_USER " (or forces an existing\n"
    "      one back to its fixed form) with a fresh random password that is never\n"
    "      shown, makes it a member of administrators, hides its welcome page.\n"
    "  user delete\n"
    "      Deletes the service account and the HUB folder /usr/mero/etc/HUB/\n"
    "      (nothing to do when there is no such account).\n",
    RunUser,
};

}  // namespace ctl
