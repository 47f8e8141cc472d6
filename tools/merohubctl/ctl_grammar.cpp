// merohubctl: the command line of each group, read from its help text.
#include "ctl_grammar.h"

#include <algorithm>
#include <sstream>

namespace ctl {
namespace {

// A subcommand word of a synopsis: lower case, not a placeholder or option.
bool IsSubcommandWord(const std::string &strWord)
{
    if (strWord.empty() || strWord[0] < 'a' || strWord[0] > 'z') {
        return false;
    }
    for (char c : strWord) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
            return false;
        }
    }
    return true;
}

// The word without the brackets and bars of the synopsis: "[--cache" -> "--cache".
std::string Bare(const std::string &strWord)
{
    size_t iStart = strWord.find_first_not_of("[|");
    size_t iEnd = strWord.find_last_not_of("]|");
    if (iStart == std::string::npos || iEnd == std::string::npos || iEnd < iStart) {
        return "";
    }
    return strWord.substr(iStart, iEnd - iStart + 1);
}

// "--name" of a synopsis word such as "[--cache]" or "--sn"; empty when the word is no option.
std::string OptionOf(const std::string &strWord)
{
    const std::string strBare = Bare(strWord);
    if (strBare.size() < 3 || strBare.compare(0, 2, "--") != 0) {
        return "";
    }
    size_t iEnd = 2;
    while (iEnd < strBare.size() && ((strBare[iEnd] >= 'a' && strBare[iEnd] <= 'z') || strBare[iEnd] == '-' ||
                                     (strBare[iEnd] >= '0' && strBare[iEnd] <= '9'))) {
        ++iEnd;
    }
    return iEnd > 2 ? strBare.substr(0, iEnd) : "";
}

// A placeholder: upper case letters, digits, '-' and '_' ("PARAMS-JSON", "COMMAND...").
bool IsPlaceholder(const std::string &strBare)
{
    if (strBare.empty() || strBare[0] < 'A' || strBare[0] > 'Z') {
        return false;
    }
    for (char c : strBare) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')) {
            return false;
        }
    }
    return true;
}

// Edits between two words (insert, delete, replace, swap two neighbours), for
// the "did you mean".
size_t Distance(const std::string &a, const std::string &b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

void ReadSynopsis(HelpEntry &entry)
{
    // words[0] is the group's name.
    size_t i = 1;
    if (entry.words.size() > 1 && IsSubcommandWord(entry.words[1])) {
        entry.strSubcommand = entry.words[1];
        i = 2;
    }
    for (; i < entry.words.size(); ++i) {
        const std::string strOption = OptionOf(entry.words[i]);
        if (!strOption.empty()) {
            OptionSpec option;
            option.strName = strOption;
            // "--server HOST": the next word is its value when it is a placeholder
            // that is not the start of a group of its own ("[PARAMS-JSON]").
            if (i + 1 < entry.words.size() && entry.words[i + 1][0] != '[' && IsPlaceholder(Bare(entry.words[i + 1]))) {
                option.strPlaceholder = Bare(entry.words[i + 1]);
                ++i;
            }
            entry.options.push_back(option);
            continue;
        }
        const std::string strBare = Bare(entry.words[i]);
        if (strBare == "--" || IsPlaceholder(strBare)) {
            entry.positionals.push_back(strBare);
        }
    }
}

}  // namespace

std::vector<HelpEntry> ParseHelp(const char *szHelp)
{
    std::vector<HelpEntry> entries;
    std::istringstream in(szHelp != nullptr ? szHelp : "");
    std::string strLine;
    while (std::getline(in, strLine)) {
        const bool blSynopsis = strLine.size() > 2 && strLine.compare(0, 2, "  ") == 0 && strLine[2] != ' ';
        if (blSynopsis) {
            HelpEntry entry;
            std::istringstream words(strLine);
            std::string strWord;
            while (words >> strWord) {
                entry.words.push_back(strWord);
            }
            ReadSynopsis(entry);
            entries.push_back(entry);
        }
        if (!entries.empty()) {
            entries.back().strText += strLine + "\n";
        }
    }
    return entries;
}

std::vector<std::string> Subcommands(const Group &group)
{
    std::vector<std::string> subs;
    for (const HelpEntry &entry : ParseHelp(group.szHelp)) {
        if (entry.strSubcommand.empty()) {
            return {};
        }
        if (std::find(subs.begin(), subs.end(), entry.strSubcommand) == subs.end()) {
            subs.push_back(entry.strSubcommand);
        }
    }
    return subs;
}

std::vector<HelpEntry> EntriesFor(const Group &group, const std::string &strSub)
{
    std::vector<HelpEntry> all = ParseHelp(group.szHelp);
    std::vector<HelpEntry> chosen;
    for (const HelpEntry &entry : all) {
        if (!strSub.empty() && entry.strSubcommand == strSub) {
            chosen.push_back(entry);
        }
    }
    return chosen.empty() ? all : chosen;
}

const OptionSpec *FindOption(const std::vector<HelpEntry> &entries, const std::string &strName)
{
    for (const HelpEntry &entry : entries) {
        for (const OptionSpec &option : entry.options) {
            if (option.strName == strName) {
                return &option;
            }
        }
    }
    return nullptr;
}

bool LooksLikeOption(const std::string &strWord)
{
    if (strWord.size() < 2 || strWord[0] != '-' || strWord == "--") {
        return false;
    }
    const char c = strWord[1] == '-' ? (strWord.size() > 2 ? strWord[2] : '\0') : strWord[1];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string Nearest(const std::string &strWord, const std::vector<std::string> &candidates)
{
    std::string strBest;
    size_t iBest = 0;
    for (const std::string &strCandidate : candidates) {
        // A word that begins a candidate is taken as that candidate ("cred" -> "credential").
        size_t iDistance = strWord.size() >= 3 && strCandidate.compare(0, strWord.size(), strWord) == 0
                               ? 1
                               : Distance(strWord, strCandidate);
        if (strBest.empty() || iDistance < iBest) {
            strBest = strCandidate;
            iBest = iDistance;
        }
    }
    // Up to one mistake in a short word, two in a longer one.
    const size_t iAllowed = strWord.size() <= 4 ? 1 : 2;
    return !strBest.empty() && iBest <= iAllowed ? strBest : "";
}

}  // namespace ctl
