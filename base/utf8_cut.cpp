#include "base/utf8_cut.h"

#include <string.h>

namespace merobase {
namespace {

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The bytes of the character that the lead byte c begins; 1 for a byte that
// begins no longer character.
size_t CharLength(unsigned char c)
{
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

size_t Utf8CompleteLength(const char *szText, size_t cbText)
{
    // A character has at most three continuation bytes after its lead.
    size_t nContinuation = 0;
    while (nContinuation < cbText && nContinuation < 3 &&
           IsContinuation(static_cast<unsigned char>(szText[cbText - 1 - nContinuation]))) {
        ++nContinuation;
    }
    if (nContinuation == cbText) {
        return cbText;  // no lead byte at all: nothing of a character to drop
    }
    const size_t iLead = cbText - 1 - nContinuation;
    const size_t cbChar = CharLength(static_cast<unsigned char>(szText[iLead]));
    return cbChar > nContinuation + 1 ? iLead : cbText;
}

size_t Utf8CutLength(const char *szText, size_t cbText, size_t cbMax)
{
    return cbText <= cbMax ? cbText : Utf8CompleteLength(szText, cbMax);
}

size_t Utf8DropIncompleteEnd(char *szBuf)
{
    const size_t cbKeep = Utf8CompleteLength(szBuf, strlen(szBuf));
    szBuf[cbKeep] = '\0';
    return cbKeep;
}

}  // namespace merobase
