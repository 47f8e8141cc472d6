// The text of a log message in every language of the web desktop: the
// message of the language's string table (the English one when the
// language's lacks it), its placeholders {0}, {1}, ... filled with the
// expanded parameters, and the result passed through the desktop's string
// parser.
#define HUB_LOG_UNIT "hub_send_log"

#include <stdio.h>
#include <string.h>

#include <charconv>
#include <exception>
#include <string>

#include "base/box_names.h"
#include "base/host_ptr.h"
#include "base/utf8_cut.h"
#include "host/hub_log.h"
#include "host/mero_pane.h"
#include "host/mlibc.h"
#include "merohubclient.h"

namespace {

constexpr int I_LANGUAGE_LIST_SIZE = 512;
// The table path, one language's text and one expanded parameter.
constexpr int CB_PATH = 4096;
constexpr int CB_TEXT = 4096;
constexpr int CB_PARAM = 4096;
// A placeholder: "{", an int in decimal, "}" and the NUL.
constexpr size_t CB_PLACEHOLDER = 16;

// The languages split into a list; null when that failed.
MLIBSZLIST *LanguageList()
{
    MLIBSZLIST *pslList = MLIBCSzListAlloc(I_LANGUAGE_LIST_SIZE);
    if (pslList == nullptr) {
        HUB_LOG(LOG_ERR, "%s:%d(%s) pslList calloc failure\n", HUB_LOG_UNIT, __LINE__, "ConvertLog");
        return nullptr;
    }
    if (MLIBCStrTok(SZ_WEBMAN_LANGUAGES, ",", &pslList) < 0) {
        MLIBCSzListFree(pslList);
        return nullptr;
    }
    return pslList;
}

// The table path's parts around the language code.
constexpr const char SZ_TABLE_PREFIX[] = SZ_WEBMAN_TEXTS_DIR "/";
constexpr const char SZ_TABLE_SUFFIX[] = "/strings";

constexpr bool SameText(const char *sz1, const char *sz2)
{
    return *sz1 == *sz2 && (*sz1 == '\0' || SameText(sz1 + 1, sz2 + 1));
}
static_assert(SameText(SZ_WEBMAN_TEXTS_DIR "/%s/strings", SZ_WEBMAN_STRINGS_FORMAT),
              "the table path is the prefix, the language code and the suffix");

// The path as SZ_WEBMAN_STRINGS_FORMAT forms it, put together without a
// format run, as it is formed for every language of every call.
void TablePath(char *szPath, const char *szLanguage)
{
    constexpr size_t CB_PREFIX = sizeof(SZ_TABLE_PREFIX) - 1;
    constexpr size_t CB_SUFFIX = sizeof(SZ_TABLE_SUFFIX);  // with its NUL
    const size_t cbLanguage = strnlen(szLanguage, CB_PATH - CB_PREFIX - CB_SUFFIX);
    memcpy(szPath, SZ_TABLE_PREFIX, CB_PREFIX);
    memcpy(szPath + CB_PREFIX, szLanguage, cbLanguage);
    memcpy(szPath + CB_PREFIX + cbLanguage, SZ_TABLE_SUFFIX, CB_SUFFIX);
}

// One language's text into szText; false when the message is in neither table.
bool LanguageText(const char *szLanguage, const char *szSection, const char *szKey, const MLIBSZLIST *pslParams,
                  char *szText)
{
    char szTable[CB_PATH];
    TablePath(szTable, szLanguage);
    szText[0] = '\0';
    if (szSection != nullptr) {
        if (MLIBCFileGetSectionValue(szTable, szSection, szKey, szText, CB_TEXT) < 0) {
            // The parameters are then looked up in the English table too.
            TablePath(szTable, SZ_WEBMAN_FALLBACK_LANGUAGE);
            if (MLIBCFileGetSectionValue(szTable, szSection, szKey, szText, CB_TEXT) < 0) {
                return false;
            }
        }
        // A message longer than the buffer was cut at its end: never inside a character.
        merobase::Utf8DropIncompleteEnd(szText);
    } else {
        const size_t cbCopy = merobase::Utf8CutLength(szKey, strnlen(szKey, CB_TEXT), CB_TEXT - 1);
        memcpy(szText, szKey, cbCopy);
        szText[cbCopy] = '\0';
    }
    if (pslParams != nullptr) {
        char szParam[CB_PARAM];
        for (int i = 0; i < pslParams->nItem; ++i) {
            ParamGet(pslParams, i, szTable, szParam, CB_PARAM);
            char szPlaceholder[CB_PLACEHOLDER];  // "{%d}"
            szPlaceholder[0] = '{';
            char *pEnd = std::to_chars(szPlaceholder + 1, szPlaceholder + sizeof(szPlaceholder) - 2, i).ptr;
            pEnd[0] = '}';
            pEnd[1] = '\0';
            MLIBCStrReplace(szText, szPlaceholder, szParam, 0, CB_TEXT);
        }
    }
    return true;
}

int Convert(const char *szSection, const char *szKey, const MLIBSZLIST *pslParams, Json::Value &jsOut)
{
    merobase::SzListPtr pslLanguages(LanguageList());
    if (pslLanguages == nullptr) {
        return -1;
    }
    char szText[CB_TEXT];
    for (int i = 0; i < pslLanguages->nItem; ++i) {
        const char *szLanguage = MLIBCSzListGet(pslLanguages.get(), i);
        if (szLanguage == nullptr) {
            HUB_LOG(LOG_ERR, "Failed to get language %d " HUB_LASTERR_FMT, i, HUB_LASTERR_ARGS);
            return -1;
        }
        if (!LanguageText(szLanguage, szSection, szKey, pslParams, szText)) {
            return -1;  // the members already set stay
        }
        jsOut[szLanguage] = MERO::PANE::StringParser::ReplaceStringText(szText);
    }
    return 0;
}

}  // namespace

int ConvertLog(const char *szSection, const char *szKey, const MLIBSZLIST *pslParams, Json::Value &jsOut)
{
    HUB_CHECK_ARG(__null != szKey, -1);
    try {
        return Convert(szSection, szKey, pslParams, jsOut);
    } catch (const std::exception &e) {
        HUB_LOG(LOG_ERR, "ConvertLog failed: %s", e.what());
    }
    return -1;
}
