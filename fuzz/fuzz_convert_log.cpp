// The per-language log texts for any message and parameters, against string
// tables of a realistic size.  The tables live at the box's fixed paths, so
// this target runs inside a box (scripts/fuzz runs every target in one);
// outside one it writes nothing and every lookup fails.
// Input: the section, the key and the parameters, separated by NULs (an
// input without a NUL is the key with a null section).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <json/json.h>

#include "base/box_names.h"
#include "host/mlibc.h"
#include "merohubclient.h"
#include "string_tables_gen.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (access("/etc/.merobox", F_OK) == 0) {
        textsgen::TableOptions options;
        options.nKeys = 2000;
        textsgen::WriteTables(SZ_WEBMAN_TEXTS_DIR, options);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cbData)
{
    std::vector<std::string> parts;
    const char *p = reinterpret_cast<const char *>(pData);
    const char *pEnd = p + cbData;
    for (;;) {
        const char *pNul = static_cast<const char *>(memchr(p, '\0', static_cast<size_t>(pEnd - p)));
        parts.emplace_back(p, pNul == nullptr ? pEnd : pNul);
        if (pNul == nullptr) {
            break;
        }
        p = pNul + 1;
    }
    const bool blSection = parts.size() > 1;
    MLIBSZLIST *psl = MLIBCSzListAlloc(1024);
    for (size_t i = blSection ? 2 : 1; i < parts.size(); ++i) {
        MLIBCSzListPush(&psl, parts[i].c_str());
    }
    const char *szKey = blSection ? parts[1].c_str() : parts[0].c_str();
    Json::Value jsOut;
    const int iResult = ConvertLog(blSection ? parts[0].c_str() : nullptr, szKey, psl, jsOut);
    if (iResult == 0 && jsOut.size() != 20) {
        abort();  // success gives every language
    }
    if (!blSection && iResult != 0) {
        abort();  // the key as the text cannot fail
    }
    MLIBCSzListFree(psl);
    return 0;
}
