// merohubctl: shell completion, from the groups' help texts.
#include "ctl_complete.h"

#include <algorithm>
#include <set>

#include "ctl_grammar.h"
#include "merohubclient.h"

namespace ctl {
namespace {

// Builds the word lists for shell completion out of what ParseHelp and its companions read from a
// group's help text, so options and subcommands are not listed here a second time. CompletionWords
// answers without looking at typed words: the groups, or what one group offers. CompletionNext
// walks the words already typed to find out whether the next one is an option's value, a
// positional argument or the start of a command. Word lists pass through a std::set and Lines, so
// they come out sorted and without duplicates, and nothing is kept between calls.
const char *const RGSZ_GLOBAL_OPTIONS[] = {"--help", "--json", "--verbose"};

bool IsGlobalOption(const std::string &strWord)
{
    return strWord == "--json" || strWord == "-v" || strWord == "--verbose" || strWord == "--outside-box";
}

// What completes a value or argument of that placeholder: a directive, the
// level names, or nothing.
std::vector<std::string> ValuesOf(const std::string &strPlaceholder)
{
    if (strPlaceholder == "HOST") {
        return {":hosts"};
    }
    if (strPlaceholder == "PATH" || strPlaceholder == "FILE" || strPlaceholder == "DIR") {
        return {":files"};
    }
    if (strPlaceholder == "LEVEL") {
        std::vector<std::string> levels;
        // The table has no count; an entry with a negative level ends it.
        for (const LogLevelEntry *pEntry = gMEROHUBClientLogLevelTable; pEntry->iLevel >= 0; ++pEntry) {
            levels.push_back(pEntry->strName);
        }
        return levels;
    }
    return {};
}

std::string Lines(const std::set<std::string> &words)
{
    std::string strOut;
    for (const std::string &strWord : words) {
        strOut += strWord + "\n";
    }
    return strOut;
}

}  // namespace

// A strGroup that matches no group gives an empty string, since even the global options are added
// only inside the match.
std::string CompletionWords(const Group *const *ppGroups, size_t nGroups, const std::string &strGroup)
{
    std::set<std::string> words;
    if (strGroup.empty()) {
        for (size_t i = 0; i < nGroups; ++i) {
            words.insert(ppGroups[i]->szName);
        }
        words.insert({"--help", "--version", "--json", "--verbose", "--outside-box", "help"});
        return Lines(words);
    }
    for (size_t i = 0; i < nGroups; ++i) {
        if (strGroup != ppGroups[i]->szName) {
            continue;
        }
        for (const HelpEntry &entry : ParseHelp(ppGroups[i]->szHelp)) {
            if (!entry.strSubcommand.empty()) {
                words.insert(entry.strSubcommand);
            }
            for (const OptionSpec &option : entry.options) {
                words.insert(option.strName);
            }
        }
        words.insert(std::begin(RGSZ_GLOBAL_OPTIONS), std::end(RGSZ_GLOBAL_OPTIONS));
    }
    return Lines(words);
}

// Needs a help text with at least one synopsis line, because the positional arguments are taken
// from the first entry. When the first word is not a known subcommand, EntriesFor returns all
// entries, so the options of the whole group are offered.
std::string CompletionNext(const Group &group, const Args &words)
{
    const std::vector<std::string> subs = Subcommands(group);
    if (!subs.empty() && words.empty()) {
        return Lines(std::set<std::string>(subs.begin(), subs.end()));
    }
    const std::string strSub = !subs.empty() ? words[0] : "";
    const std::vector<HelpEntry> entries = EntriesFor(group, strSub);
    const std::vector<std::string> &positionals = entries.front().positionals;
    const bool blTakesCommand = std::find(positionals.begin(), positionals.end(), "--") != positionals.end();

    // The words after the subcommand: options, their values and the positional arguments.
    size_t nPositional = 0;
    for (size_t i = strSub.empty() ? 0 : 1; i < words.size(); ++i) {
        if (words[i] == "--") {
            return blTakesCommand ? ":command\n" : ":files\n";
        }
        if (IsGlobalOption(words[i])) {
            continue;
        }
        const OptionSpec *pOption = FindOption(entries, words[i]);
        if (pOption != nullptr) {
            if (!pOption->strPlaceholder.empty()) {
                // The option is the last word typed, so the word being completed is its value and
                // nothing else may be offered. A placeholder such as TOKEN gives an empty answer.
                if (i + 1 == words.size()) {
                    std::vector<std::string> values = ValuesOf(pOption->strPlaceholder);
                    return Lines(std::set<std::string>(values.begin(), values.end()));
                }
                // Steps over the value already typed, which would otherwise count as a positional
                // argument.
                ++i;
            }
            continue;
        }
        // An unknown option is skipped, while a negative number such as "-5" counts as positional.
        if (!LooksLikeOption(words[i])) {
            ++nPositional;
        }
    }
    std::set<std::string> out(std::begin(RGSZ_GLOBAL_OPTIONS), std::end(RGSZ_GLOBAL_OPTIONS));
    for (const HelpEntry &entry : entries) {
        for (const OptionSpec &option : entry.options) {
            out.insert(option.strName);
        }
    }
    // The positional argument this word is: its own values ("--" before a command).
    std::vector<std::string> named;
    for (const std::string &strPositional : positionals) {
        if (strPositional != "--") {
            named.push_back(strPositional);
        }
    }
    // A last placeholder with "..." repeats, so the index is held at the last name however many
    // arguments were typed. For "VALUE -- COMMAND..." named holds VALUE and COMMAND...; with no
    // argument typed VALUE is looked up, with one typed "--" is offered.
    if (nPositional < named.size() || (!named.empty() && named.back().find("...") != std::string::npos)) {
        const std::string &strPlaceholder = named[std::min(nPositional, named.size() - 1)];
        if (blTakesCommand && nPositional >= 1) {
            out.insert("--");  // "idle run VALUE --": the command follows
        } else {
            for (const std::string &strValue : ValuesOf(strPlaceholder)) {
                out.insert(strValue);
            }
        }
    }
    return Lines(out);
}

}  // namespace ctl
