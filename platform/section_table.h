// The parse of a sectioned file ("[section]" lines, each followed by its
// key="value" or key=value lines): every pair found by section and key in
// one flat table, as the section cache keeps it (core_section.cpp).
#ifndef MERO_PLATFORM_SECTION_TABLE_H
#define MERO_PLATFORM_SECTION_TABLE_H

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace merohost {

class SectionTable {
public:
    // Parses the file's text, kept in the table, in place (an escaped value
    // is unescaped where it stands, as it only gets shorter), so a table of
    // thousands of entries costs no copy of them.  Pairs before the first
    // "[section]" line belong to the section "".  Of a key given twice in a
    // section the first is kept.
    explicit SectionTable(std::string strText);
    SectionTable(const SectionTable &) = delete;
    SectionTable &operator=(const SectionTable &) = delete;

    // The value of szKey in szSection; false when there is none.
    bool Find(const char *szSection, const char *szKey, std::string_view &value) const;

private:
    struct Pair {
        uint64_t uHash;
        uint32_t iSection, cbSection, iKey, cbKey, iValue, cbValue;  // places in m_strText
    };
    void Add(std::string_view section, std::string_view key, std::string_view value);
    void Index();

    std::string m_strText;
    std::vector<Pair> m_pairs;       // in file order
    std::vector<uint32_t> m_slots;   // open addressing: index into m_pairs + 1, 0 when free
    size_t m_mask = 0;
};

}  // namespace merohost

#endif
