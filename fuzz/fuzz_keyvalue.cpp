// Key-value and sectioned files as other programs may have left them: every
// reader of the core library copes with any content.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "host/mlibc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cbData)
{
    static std::string strPath;
    if (strPath.empty()) {
        // In the working folder: the box's own /tmp under scripts/fuzz.
        char szTemplate[] = "fuzz_keyvalue.XXXXXX";
        int fd = mkstemp(szTemplate);
        if (fd < 0) {
            return 0;
        }
        close(fd);
        strPath = szTemplate;
    }
    FILE *pFile = fopen(strPath.c_str(), "wb");
    if (pFile == nullptr) {
        return 0;
    }
    fwrite(pData, 1, cbData, pFile);
    fclose(pFile);

    char szValue[16];
    MLIBCFileGetKeyValue(strPath.c_str(), "key", szValue, sizeof(szValue), 0);
    char szBig[1024];
    MLIBCFileGetKeyValue(strPath.c_str(), "status", szBig, sizeof(szBig), 0);
    MLIBCFileGetSectionValue(strPath.c_str(), "section", "key", szBig, sizeof(szBig));
    MLIBSZHASH *pHash = MLIBCSzHashAlloc(512);
    if (pHash != nullptr) {
        MLIBCFileGetPair(strPath.c_str(), &pHash);
        MLIBCSzHashFree(pHash);
    }
    return 0;
}
