// merohubctl log, log-text: a log record pushed to the HUB server's central
// log, and the per-language texts of a message without sending anything.
#include <limits.h>

#include "base/host_ptr.h"
#include "ctl_common.h"
#include "host/mero_lnx.h"
#include "host/mlibc.h"
#include "merohubclient.h"

namespace ctl {
namespace {

// strSection counts only when blSection is true; otherwise the library is handed a null section.
// The separate flag keeps "--section ''" (an empty section) distinct from no --section at all.
struct Message {
    std::string strSection;
    bool blSection = false;
    std::string strKey;
    merobase::SzListPtr pslParams;
};

// [--section S] KEY [PARAM...] from what is left of the arguments.
bool ParseMessage(Options &options, const char *szGroup, Message &message, int &iExit)
{
    // Has to come out before Rest() is read, or "--section" itself would be taken for the KEY. The
    // check that follows also reports a missing value of an option the caller took earlier, such
    // as --extra in RunLog.
    message.blSection = options.Take("--section", message.strSection);
    if (!options.Error().empty()) {
        iExit = Usage(options.Error(), szGroup);
        return false;
    }
    const Args &rest = options.Rest();
    if (rest.empty()) {
        iExit = Usage(std::string(szGroup) + " needs a KEY", szGroup);
        return false;
    }
    message.strKey = rest[0];
    // Held as a raw pointer while it is filled, since the push takes the pointer's address and so
    // may replace it. Until the reset below, every early return has to free the list by hand.
    MLIBSZLIST *pslRaw = MLIBCSzListAlloc(1024);
    if (pslRaw == nullptr) {
        iExit = FailedNext("no parameter list could be allocated", "");
        return false;
    }
    // Starts at 1 because rest[0] is the KEY. With "KEY a b" the list holds a and b, and with KEY
    // alone it stays empty.
    for (size_t i = 1; i < rest.size(); ++i) {
        if (MLIBCSzListPush(&pslRaw, rest[i].c_str()) < 0) {
            MLIBCSzListFree(pslRaw);
            iExit = FailedNext("a parameter could not be added to the list", "");
            return false;
        }
    }
    // From here the message owns the list, and the callers only borrow it through get().
    message.pslParams.reset(pslRaw);
    return true;
}

// The texts of the message in every language, as the record carries them.
bool Texts(const Message &message, Json::Value &jsTexts)
{
    // ConvertLog reports success as 0, which is turned into true here.
    return ConvertLog(message.blSection ? message.strSection.c_str() : nullptr, message.strKey.c_str(),
                      message.pslParams.get(), jsTexts) == 0;
}

// LEVEL: a number (any, an unknown one is sent as "info") or a name of the table.
bool ParseLevel(const std::string &strLevel, int &iLevel)
{
    // The numeric reading goes first; only text that is no integer in the range of int is looked
    // up as a name.
    long long llLevel = 0;
    if (ParseInteger(strLevel, INT_MIN, INT_MAX, llLevel)) {
        iLevel = static_cast<int>(llLevel);
        return true;
    }
    // The lookup's own result does not show whether the name was known. Turning the level back
    // into a name does: "info" comes back as "info", while an unknown word comes back as something
    // other than what was typed.
    iLevel = MEROHUBClientLogLevelStrToInt(strLevel);
    return MEROHUBClientLogLevelIntToStr(iLevel) == strLevel;
}

// Pushes the record first and then rebuilds it for display from the same inputs. Nothing after the
// push can turn the command into a failure.
int RunLog(const Args &args)
{
    if (args.empty()) {
        return Usage("log needs LEVEL and KEY", "log");
    }
    int iLevel = 0;
    if (!ParseLevel(args[0], iLevel)) {
        return Usage("LEVEL '" + args[0] + "' is neither a number nor a level name (emerg ... debug)", "log");
    }
    // LEVEL is cut off here, so that KEY is the first remaining argument when ParseMessage looks
    // for it.
    Options options(Args(args.begin() + 1, args.end()));
    std::string strExtra;
    // Taken before ParseMessage, which treats whatever is left after KEY as parameters.
    const bool blExtra = options.Take("--extra", strExtra);
    Message message;
    int iExit = EXIT_OK;
    if (!ParseMessage(options, "log", message, iExit)) {
        return iExit;
    }
    // A null section or extra text stands for an option not given, as opposed to one given as
    // empty.
    if (MEROHUBClientLog(iLevel, message.blSection ? message.strSection.c_str() : nullptr, message.strKey.c_str(),
                         message.pslParams.get(), blExtra ? strExtra.c_str() : nullptr) != 0) {
        return Failed("the HUB server did not take the log record");
    }
    // The record as the library built it (its "happen_time" was the time of the push).
    Json::Value jsRecord(Json::objectValue);
    jsRecord["level"] = MEROHUBClientLogLevelIntToStr(iLevel);
    char szHostname[64] = {0};
    // Without a host name the printed record simply lacks "username".
    if (MEROLnxGetHostname(szHostname) == 0) {
        jsRecord["username"] = std::string("[") + szHostname + "]";
    }
    if (blExtra) {
        jsRecord["extra_info"] = strExtra;
    }
    Json::Value jsTexts;
    // The texts are worked out again for the printout. If that fails only "log" is left out, since
    // the record has already been pushed.
    if (Texts(message, jsTexts)) {
        jsRecord["log"] = jsTexts;
    }
    Say("pushed:");
    PrintJson(jsRecord);
    return EXIT_OK;
}

// Unlike log, it takes no LEVEL, so parsing starts at the first argument. The texts are the whole
// result here, so failing to get them is a failure of the command.
int RunLogText(const Args &args)
{
    Options options(args);
    Message message;
    int iExit = EXIT_OK;
    if (!ParseMessage(options, "log-text", message, iExit)) {
        return iExit;
    }
    Json::Value jsTexts;
    if (!Texts(message, jsTexts)) {
        return Failed("the message is in neither the language's string table nor the English one");
    }
    PrintJson(jsTexts);
    return EXIT_OK;
}

}  // namespace

const Group GROUP_LOG = {
    "log",
    "  log LEVEL [--section S] KEY [PARAM...] [--extra TEXT]\n"
    "      Pushes one record to the HUB server's central log (MEROHUBClientLog)\n"
    "      and prints it.  LEVEL is a number (0 emerg ... 7 debug; any other is\n"
    "      sent as info) or a level name.  The message is KEY of section S of\n"
    "      the web desktop's string tables in every language, or KEY itself\n"
    "      without --section; PARAM i fills {i} and may hold {section:key} and\n"
    "      _T(section,key) references.  --extra sets \"extra_info\".\n",
    RunLog,
};

const Group GROUP_LOG_TEXT = {
    "log-text",
    "  log-text [--section S] KEY [PARAM...]\n"
    "      Prints the message's texts in the 20 desktop languages (ConvertLog)\n"
    "      as a log record would carry them; sends nothing.\n",
    RunLogText,
};

}  // namespace ctl
