// One log record as a caller of the box hands it to the log push: severity,
// message reference, parameters (with the string-table references they may
// hold) and extra information, against the web desktop's string tables the
// box is laid out with.  The box has joined no server, so every push ends
// at the transport; up to there the record is converted into every desktop
// language, put into the request and written into the push's log lines.
// Input: the severity byte, a flags byte (1: no section, 2: extra
// information, 4: the three-parameter form), then the section, the key, the
// extra information and the parameters, separated by NULs.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/host_ptr.h"
#include "host/mlibc.h"
#include "merohubclient.h"
#include "support/box_only.h"
#include "support/input_parts.h"

namespace {

constexpr size_t N_MAX_PARTS = 16;
constexpr int I_PARAM_LIST_SIZE = 1024;
constexpr uint8_t B_NO_SECTION = 1;
constexpr uint8_t B_EXTRA_INFO = 2;
constexpr uint8_t B_THREE_PARAMETERS = 4;

const char *PartOrNull(const std::vector<std::string> &parts, size_t i)
{
    return i < parts.size() ? parts[i].c_str() : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzinput::RequireBox("fuzz_log_record");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cbData)
{
    if (cbData < 2) {
        return 0;
    }
    const int iLevel = static_cast<int8_t>(pData[0]);
    const uint8_t bFlags = pData[1];
    const std::vector<std::string> parts = fuzzinput::SplitAtNul(pData + 2, cbData - 2, N_MAX_PARTS);
    const char *szSection = (bFlags & B_NO_SECTION) != 0 ? nullptr : PartOrNull(parts, 0);
    const char *szKey = PartOrNull(parts, 1);
    const char *szExtraInfo = (bFlags & B_EXTRA_INFO) != 0 ? PartOrNull(parts, 2) : nullptr;

    int iResult = 0;
    if ((bFlags & B_THREE_PARAMETERS) != 0) {
        iResult = MEROHUBClientLog(iLevel, szSection, szKey, PartOrNull(parts, 3), PartOrNull(parts, 4),
                                   PartOrNull(parts, 5));
    } else {
        merobase::SzListSlot pslParams(MLIBCSzListAlloc(I_PARAM_LIST_SIZE));
        for (size_t i = 3; pslParams && i < parts.size(); ++i) {
            if (MLIBCSzListPush(pslParams.Address(), parts[i].c_str()) < 0) {
                abort();
            }
        }
        iResult = MEROHUBClientLog(iLevel, szSection, szKey, pslParams.Get(), szExtraInfo);
    }
    if (iResult != -1) {
        abort();  // no server was joined: no push can succeed
    }
    return 0;
}
