// Parameter expansion on any string table and any parameters: the input is
// the table's text, then NUL-separated parameters; the first byte picks the
// size of the expansion buffer.  The expansion always ends, never writes
// past the buffer and leaves a NUL-terminated text.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/mlibc.h"
#include "merohubclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cbData)
{
    static std::string strPath;
    if (strPath.empty()) {
        // In the working folder: the box's own /tmp under scripts/fuzz.
        char szTemplate[] = "fuzz_param_get.XXXXXX";
        int fd = mkstemp(szTemplate);
        if (fd < 0) {
            return 0;
        }
        close(fd);
        strPath = szTemplate;
    }
    if (cbData < 1) {
        return 0;
    }
    const int cbBuf = pData[0] < 128 ? 1 + pData[0] : 4096;
    const char *pBegin = reinterpret_cast<const char *>(pData + 1);
    const char *pEnd = reinterpret_cast<const char *>(pData + cbData);
    const char *pTableEnd = static_cast<const char *>(memchr(pBegin, '\0', static_cast<size_t>(pEnd - pBegin)));
    if (pTableEnd == nullptr) {
        pTableEnd = pEnd;
    }
    FILE *pFile = fopen(strPath.c_str(), "wb");
    if (pFile == nullptr) {
        return 0;
    }
    fwrite(pBegin, 1, static_cast<size_t>(pTableEnd - pBegin), pFile);
    fclose(pFile);

    MLIBSZLIST *psl = MLIBCSzListAlloc(1024);
    for (const char *p = pTableEnd; p < pEnd;) {
        ++p;  // past the NUL
        const char *pNext = static_cast<const char *>(memchr(p, '\0', static_cast<size_t>(pEnd - p)));
        if (pNext == nullptr) {
            pNext = pEnd;
        }
        MLIBCSzListPush(&psl, std::string(p, pNext).c_str());
        p = pNext;
    }
    std::vector<char> buf(static_cast<size_t>(cbBuf) + 1, '\x7f');
    for (int i = 0; psl != nullptr && i < psl->nItem; ++i) {
        buf[static_cast<size_t>(cbBuf)] = '\x7f';
        ParamGet(psl, i, strPath.c_str(), buf.data(), cbBuf);
        if (buf[static_cast<size_t>(cbBuf)] != '\x7f' || memchr(buf.data(), '\0', static_cast<size_t>(cbBuf)) == nullptr) {
            abort();  // written past the buffer, or not terminated
        }
    }
    MLIBCSzListFree(psl);
    return 0;
}
