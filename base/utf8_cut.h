// Cutting text to a byte limit without splitting a UTF-8 character: a cut
// text stays valid UTF-8 wherever the whole text was.
#ifndef MERO_BASE_UTF8_CUT_H
#define MERO_BASE_UTF8_CUT_H

#include <stddef.h>

namespace merobase {

// The length of the cbText bytes at szText without a character that is
// incomplete at their end (a lead byte without all of its continuation
// bytes), as a text cut off by someone else may end.  Bytes that are no
// UTF-8 count as characters of their own and are kept.
size_t Utf8CompleteLength(const char *szText, size_t cbText);

// Where to cut the cbText bytes at szText to keep at most cbMax of them:
// cbText when they fit, otherwise at most cbMax bytes, never ending inside a
// character.
size_t Utf8CutLength(const char *szText, size_t cbText, size_t cbMax);

// Drops a character that is incomplete at the end of the NUL-terminated text
// in szBuf (a buffer a copy or lookup filled up to its size cut it there);
// the text's length afterwards.
size_t Utf8DropIncompleteEnd(char *szBuf);

}  // namespace merobase

#endif
