// The flat table of section_table.h.  A lookup hashes section and key in the
// one pass that also measures them, and finds the pair in one probe as a
// rule: string tables are looked up some hundred times per log push.
#include "section_table.h"

#include <string.h>

#include "core_kvtext.h"

namespace merohost {
namespace {

// FNV-1a, 64 bits: a few instructions a byte, and section and key are short.
constexpr uint64_t U_HASH_START = 14695981039346656037ull;
constexpr uint64_t U_HASH_PRIME = 1099511628211ull;
// Between section and key, so that ("ab", "c") and ("a", "bc") differ.
constexpr unsigned char UCH_HASH_SEPARATOR = 0xff;

uint64_t HashBytes(uint64_t uHash, const char *p, size_t cb)
{
    for (size_t i = 0; i < cb; ++i) {
        uHash = (uHash ^ static_cast<unsigned char>(p[i])) * U_HASH_PRIME;
    }
    return uHash;
}

// Hashes a C string and measures it in the same pass.
uint64_t HashText(uint64_t uHash, const char *sz, size_t &cb)
{
    const char *p = sz;
    for (; *p != '\0'; ++p) {
        uHash = (uHash ^ static_cast<unsigned char>(*p)) * U_HASH_PRIME;
    }
    cb = static_cast<size_t>(p - sz);
    return uHash;
}

uint64_t Separated(uint64_t uHash)
{
    return (uHash ^ UCH_HASH_SEPARATOR) * U_HASH_PRIME;
}

bool IsLineBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view sv)
{
    while (!sv.empty() && IsLineBlank(sv.front())) {
        sv.remove_prefix(1);
    }
    while (!sv.empty() && IsLineBlank(sv.back())) {
        sv.remove_suffix(1);
    }
    return sv;
}

}  // namespace

SectionTable::SectionTable(std::string strText) : m_strText(std::move(strText))
{
    char *pText = &m_strText[0];
    const size_t cbText = m_strText.size();
    std::string_view section;  // pairs before the first section
    size_t iStart = 0;
    while (iStart < cbText) {
        const char *pEnd = static_cast<const char *>(memchr(pText + iStart, '\n', cbText - iStart));
        const size_t iEnd = pEnd == nullptr ? cbText : static_cast<size_t>(pEnd - pText);
        const std::string_view line = Trim(std::string_view(pText + iStart, iEnd - iStart));
        iStart = iEnd + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            section = Trim(line.substr(1, line.size() - 2));
            continue;
        }
        std::string_view key, raw;
        bool blQuoted = false;
        if (KvSplitLine(line, &key, &raw, &blQuoted)) {
            char *pRaw = pText + (raw.data() - pText);
            const size_t cbValue = blQuoted ? KvUnescape(raw, pRaw) : raw.size();
            Add(section, key, std::string_view(pRaw, cbValue));
        }
    }
    Index();
}

void SectionTable::Add(std::string_view section, std::string_view key, std::string_view value)
{
    const char *pText = m_strText.data();
    const uint64_t uHash =
        HashBytes(Separated(HashBytes(U_HASH_START, section.data(), section.size())), key.data(), key.size());
    const uint32_t iSection = section.empty() ? 0 : static_cast<uint32_t>(section.data() - pText);
    m_pairs.push_back(Pair{uHash, iSection, static_cast<uint32_t>(section.size()),
                           static_cast<uint32_t>(key.data() - pText), static_cast<uint32_t>(key.size()),
                           static_cast<uint32_t>(value.data() - pText), static_cast<uint32_t>(value.size())});
}

// Slots for every pair, at least twice as many as pairs; the first of a
// section and key given twice is the one found.
void SectionTable::Index()
{
    size_t nSlots = 16;
    while (nSlots < 2 * m_pairs.size()) {
        nSlots *= 2;
    }
    m_slots.assign(nSlots, 0);
    m_mask = nSlots - 1;
    const char *pText = m_strText.data();
    for (size_t i = 0; i < m_pairs.size(); ++i) {
        const Pair &pair = m_pairs[i];
        size_t iSlot = pair.uHash & m_mask;
        bool blTaken = false;
        for (; m_slots[iSlot] != 0; iSlot = (iSlot + 1) & m_mask) {
            const Pair &other = m_pairs[m_slots[iSlot] - 1];
            if (other.uHash == pair.uHash && other.cbSection == pair.cbSection && other.cbKey == pair.cbKey &&
                memcmp(pText + other.iSection, pText + pair.iSection, pair.cbSection) == 0 &&
                memcmp(pText + other.iKey, pText + pair.iKey, pair.cbKey) == 0) {
                blTaken = true;
                break;
            }
        }
        if (!blTaken) {
            m_slots[iSlot] = static_cast<uint32_t>(i + 1);
        }
    }
}

bool SectionTable::Find(const char *szSection, const char *szKey, std::string_view &value) const
{
    size_t cbSection = 0, cbKey = 0;
    const uint64_t uHash = HashText(Separated(HashText(U_HASH_START, szSection, cbSection)), szKey, cbKey);
    const char *pText = m_strText.data();
    for (size_t iSlot = uHash & m_mask; m_slots[iSlot] != 0; iSlot = (iSlot + 1) & m_mask) {
        const Pair &pair = m_pairs[m_slots[iSlot] - 1];
        if (pair.uHash == uHash && pair.cbSection == cbSection && pair.cbKey == cbKey &&
            memcmp(pText + pair.iSection, szSection, cbSection) == 0 && memcmp(pText + pair.iKey, szKey, cbKey) == 0) {
            value = std::string_view(pText + pair.iValue, pair.cbValue);
            return true;
        }
    }
    return false;
}

}  // namespace merohost
