/*
 * Builds made-up string tables that come out the same for the same options. MakeLayout fixes the
 * sections and keys from the number of keys alone; TableText walks that layout and draws each text
 * from a generator seeded with the seed and the language; WriteTables stores one such text per
 * language. The draws form one sequence per table, so adding or removing one changes the texts
 * that follow it.
 */
#include "string_tables_gen.h"

#include <errno.h>
#include <sys/stat.h>

#include "base/atomic_write.h"
#include "base/box_names.h"

namespace textsgen {

// These two are visible to other files only through the extern declarations in the header; a const
// at namespace scope is otherwise local to its file.
const char SZ_EVENT_SECTION[] = "hub";
const char SZ_EVENT_KEY[] = "log_event";

namespace {

// Sections of the desktop's applications and settings pages.
const char *const RGSZ_SECTIONS[] = {
    "common", "desktop", "login", "hub", "storage", "volume", "disk", "share", "user", "group",
    "network", "firewall", "certificate", "backup", "snapshot", "notification", "log", "update",
    "service", "power", "package", "quota", "file", "search", "security", "time", "hardware", "ups",
};
const char *const RGSZ_KEY_STEMS[] = {
    "title", "desc", "label", "tip", "error", "warning", "confirm", "status", "button", "field", "help", "msg",
};

// Small deterministic generator (splitmix64).
struct Random {
    // The whole state: the same starting value gives the same sequence.
    uint64_t u;
    uint64_t Next()
    {
        // The sums and products wrap modulo 2^64, and the algorithm relies on that.
        uint64_t z = (u += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // A number from 0 to n - 1; n must not be 0.
    size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
};

// Word material of a language: its code mixed into invented syllables, with
// a non-ASCII letter for the languages that have them.
std::string Word(const std::string &strLanguage, Random &rnd)
{
    static const char *const RGSZ_SYLLABLES[] = {"ka", "lo", "mer", "sto", "ra", "ve", "dis", "net", "po", "li",
                                             "tan", "se", "cu", "ob", "fa", "gri", "hen", "ju"};
    static const char *const RGSZ_LETTERS[] = {"\xC3\xA9", "\xC3\xB6", "\xC3\xA5", "\xD0\xB6", "\xE5\xAD\x98",
                                           "\xE3\x83\x87", "\xEC\x9D\xB4", "\xC5\x9F"};
    std::string strWord;
    // One to three syllables.
    const size_t nSyllables = 1 + rnd.Below(3);
    for (size_t i = 0; i < nSyllables; ++i) {
        strWord += RGSZ_SYLLABLES[rnd.Below(sizeof(RGSZ_SYLLABLES) / sizeof(RGSZ_SYLLABLES[0]))];
    }
    // For "enu" the test stops before Below, so no draw is used up; other languages spend one draw
    // per word, and about one word in four gets the letter. The letter is fixed by the code: "ger"
    // gives (103 + 114) % 8 = 1, the second one. Codes need at least three characters.
    if (strLanguage != "enu" && rnd.Below(4) == 0) {
        strWord += RGSZ_LETTERS[(strLanguage[0] + strLanguage[2]) % 8];
    }
    return strWord;
}

std::string Escape(const std::string &strValue)
{
    std::string strOut;
    for (char c : strValue) {
        if (c == '"' || c == '\\') {
            strOut += '\\';
        }
        strOut += c;
    }
    return strOut;
}

// Section and key of each entry, in file order.
struct Layout {
    std::vector<std::pair<std::string, std::string>> entries;
};

Layout MakeLayout(const TableOptions &options)
{
    Layout layout;
    const size_t nSections = sizeof(RGSZ_SECTIONS) / sizeof(RGSZ_SECTIONS[0]);
    const size_t nStems = sizeof(RGSZ_KEY_STEMS) / sizeof(RGSZ_KEY_STEMS[0]);
    // These five must stay first, because TableText knows them by their index below 5.
    for (const char *szKey : {"ok", "cancel", "volume", "disk", "share"}) {
        layout.entries.emplace_back("common", szKey);
    }
    layout.entries.emplace_back(SZ_EVENT_SECTION, SZ_EVENT_KEY);
    // Rounded up by one, so the total is a little above nKeys: 3000 keys over 28 sections give 108
    // each, 3024 in all, plus the 6 fixed entries.
    const int nPerSection = options.nKeys / static_cast<int>(nSections) + 1;
    for (size_t s = 0; s < nSections; ++s) {
        for (int k = 0; k < nPerSection; ++k) {
            // The running number keeps keys unique within a section when the 12 stems repeat: k =
            // 13 gives "desc_13".
            layout.entries.emplace_back(RGSZ_SECTIONS[s],
                                        std::string(RGSZ_KEY_STEMS[static_cast<size_t>(k) % nStems]) + "_" + std::to_string(k));
        }
    }
    return layout;
}

}  // namespace

std::vector<std::string> Languages()
{
    std::vector<std::string> languages;
    const std::string strAll = SZ_WEBMAN_LANGUAGES;
    size_t iStart = 0;
    while (iStart < strAll.size()) {
        size_t iComma = strAll.find(',', iStart);
        if (iComma == std::string::npos) {
            // The last code has no comma after it; ending it at the string's size makes the next
            // start lie past the end and stops the loop.
            iComma = strAll.size();
        }
        languages.push_back(strAll.substr(iStart, iComma - iStart));
        iStart = iComma + 1;
    }
    return languages;
}

std::vector<std::pair<std::string, std::string>> Entries(const TableOptions &options)
{
    return MakeLayout(options).entries;
}

std::string TableText(const std::string &strLanguage, const TableOptions &options)
{
    const Layout layout = MakeLayout(options);
    // Mixes the language into the seed, so tables of one seed differ between languages: seed 1 and
    // "enu" start from 1000003 + 4018.
    Random rnd{options.uSeed * 1000003ULL + static_cast<uint64_t>(strLanguage[0] * 31 + strLanguage[1] * 7 + strLanguage[2])};
    std::string strText = "# Web desktop string table (" + strLanguage + "), generated\n";
    std::string strSection;
    for (size_t i = 0; i < layout.entries.size(); ++i) {
        const auto &entry = layout.entries[i];
        if (entry.first != strSection) {
            // A section may come twice in the layout; its keys are then in two blocks, as tables grow.
            strSection = entry.first;
            strText += "\n[" + strSection + "]\n";
        }
        std::string strValue;
        if (entry.first == SZ_EVENT_SECTION && entry.second == SZ_EVENT_KEY) {
            strValue = Word(strLanguage, rnd) + " {0} " + Word(strLanguage, rnd) + " {1}: &quot;{2}&quot; (" +
                       strLanguage + ")";
        } else if (entry.first == "common" && i < 5) {
            // The index test matters because "common" comes again later with ordinary keys. The
            // text ends in the key itself and gets no placeholder or reference.
            strValue = Word(strLanguage, rnd) + " " + entry.second;
        } else {
            // Two to eleven words; then five of the eight cases below add something and three
            // leave the text plain.
            const size_t nWords = 2 + rnd.Below(10);
            for (size_t w = 0; w < nWords; ++w) {
                strValue += (w ? " " : "") + Word(strLanguage, rnd);
            }
            switch (rnd.Below(8)) {
            case 0: strValue += " {0}"; break;
            case 1: strValue += " {0} / {1}"; break;
            case 2: {
                // The target is drawn from the same layout, so it exists in every language's
                // table; it can also be this very entry or one that refers back to it.
                const auto &ref = layout.entries[rnd.Below(layout.entries.size())];
                strValue += " {" + ref.first + ":" + ref.second + "}";
                break;
            }
            case 3: {
                const auto &ref = layout.entries[rnd.Below(layout.entries.size())];
                strValue += " _T('" + ref.first + "', '" + ref.second + "')";
                break;
            }
            case 4: strValue = "&quot;" + strValue + "&quot;"; break;
            default: break;
            }
        }
        strText += entry.second + "=\"" + Escape(strValue) + "\"\n";
    }
    return strText;
}

bool WriteTables(const std::string &strDir, const TableOptions &options)
{
    for (const std::string &strLanguage : Languages()) {
        const std::string strFolder = strDir + "/" + strLanguage;
        // Creates each parent in turn: "/a/b/enu" makes "/a", "/a/b" and "/a/b/enu". Starting at 1
        // skips the empty name before a leading slash.
        for (size_t i = 1; i <= strFolder.size(); ++i) {
            if (i == strFolder.size() || strFolder[i] == '/') {
                if (mkdir(strFolder.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST) {
                    return false;
                }
            }
        }
        // The first failure ends the run; tables already written for earlier languages stay.
        if (merobase::WriteFileAtomically(strFolder + "/strings", TableText(strLanguage, options)) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace textsgen
