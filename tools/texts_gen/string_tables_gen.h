// Web desktop string tables of a realistic size, for benchmarks and fuzz
// targets: every language of the desktop, sections of a desktop's
// applications, a few thousand keys each, texts with placeholders ({0},
// {1}, ...), references to other entries ({section:key} and
// _T('section','key')) and character references (&quot;).  The same seed
// gives the same tables.
#ifndef MEROHUB_TOOLS_TEXTS_GEN_STRING_TABLES_GEN_H
#define MEROHUB_TOOLS_TEXTS_GEN_STRING_TABLES_GEN_H

#include <stdint.h>

#include <string>
#include <vector>

namespace textsgen {

struct TableOptions {
    int nKeys = 3000;     // keys of each table, about
    uint64_t uSeed = 1;   // a different seed gives different texts
};

// Entries every generated table holds, whatever the seed.
//   [hub] log_event = a text with the placeholders {0}, {1} and {2}
//   [common] ok, cancel, volume, disk, share: short texts without references
extern const char SZ_EVENT_SECTION[];
extern const char SZ_EVENT_KEY[];

// The desktop's language codes, in the desktop's order.
std::vector<std::string> Languages();

// The sectioned-file text of one language's table.
std::string TableText(const std::string &strLanguage, const TableOptions &options);

// Writes every language's table to strDir/<language>/strings, each replaced
// whole (creating the folders); true on success.
bool WriteTables(const std::string &strDir, const TableOptions &options);

// Section and key of every entry of a table (the same for every language
// and seed with the same nKeys), in file order.
std::vector<std::pair<std::string, std::string>> Entries(const TableOptions &options);

}  // namespace textsgen

#endif
