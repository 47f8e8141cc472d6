// merohubctl: the command line checked against the group's help.
#include "ctl_check.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/box_names.h"
#include "ctl_grammar.h"

namespace ctl {

// Returns the separator along with the hint, so callers can append it untested: "gte" may add ";
// did you mean 'get'?", and a word with no near match adds nothing.
std::string DidYouMean(const std::string &strWord, const std::vector<std::string> &candidates)
{
    const std::string strNearest = Nearest(strWord, candidates);
    return strNearest.empty() ? "" : "; did you mean '" + strNearest + "'?";
}

bool CheckCommandLine(const Group &group, const Args &args, size_t nBeforeEnd, std::string &strWhy)
{
    // Keeps the loop below within args even when the caller's count is larger.
    nBeforeEnd = std::min(nBeforeEnd, args.size());
    const std::vector<std::string> subs = Subcommands(group);
    std::string strSub;
    // A first word that looks like an option names no subcommand, as in "user --help"; strSub then
    // stays empty.
    if (!subs.empty() && nBeforeEnd > 0 && !LooksLikeOption(args[0])) {
        if (std::find(subs.begin(), subs.end(), args[0]) == subs.end()) {
            strWhy = std::string("unknown ") + group.szName + " subcommand '" + args[0] + "'" + DidYouMean(args[0], subs);
            return false;
        }
        strSub = args[0];
    }
    const std::vector<HelpEntry> entries = EntriesFor(group, strSub);
    // This list only feeds the suggestions; the two help options are accepted by the comparison
    // further down.
    std::vector<std::string> known = {"--help", "-h"};
    for (const HelpEntry &entry : entries) {
        for (const OptionSpec &option : entry.options) {
            known.push_back(option.strName);
        }
    }
    // Skips args[0] when it was the subcommand.
    for (size_t i = strSub.empty() ? 0 : 1; i < nBeforeEnd; ++i) {
        if (!LooksLikeOption(args[i])) {
            continue;
        }
        // "--from=x" is looked up as "--from". Without an '=', find gives npos and substr keeps
        // the whole word.
        const std::string strName = args[i].substr(0, args[i].find('='));
        const OptionSpec *pOption = FindOption(entries, strName);
        if (pOption == nullptr && strName != "--help" && strName != "-h") {
            const std::string strWhere = std::string(group.szName) + (strSub.empty() ? "" : " " + strSub);
            strWhy = "unknown option '" + strName + "' of " + strWhere + DidYouMean(strName, known);
            return false;
        }
        // The name equals the argument only when no "=value" is attached, so the value is the next
        // word: in "--from --frob" the second word is not checked as an option. If there is no
        // next word the loop just ends, and Options::Take reports the missing value later.
        if (pOption != nullptr && !pOption->strPlaceholder.empty() && strName == args[i]) {
            ++i;  // its value, whatever it looks like
        }
    }
    return true;
}

bool OnABox()
{
    struct stat st;
    return stat(SZ_DEFAULTS_VERSION_FILE, &st) == 0;
}

}  // namespace ctl
