// The quick parse of plain JSON (json_plain_parse.h).  The value is built as
// jsoncpp's reader builds it: a member is made in its object and parsed in
// place (of members of the same name the last one stays), and an integer that
// fits into 64 bits signed is jsoncpp's intValue.
#include "base/json_plain_parse.h"

#include <stdint.h>

namespace merobase {
namespace {

// Deeper texts are left to jsoncpp, which knows its own limit.
constexpr int N_MAX_DEPTH = 64;
// Integers of up to this many digits cannot overflow 64 bits.
constexpr int N_MAX_DIGITS = 18;

class PlainParser {
public:
    PlainParser(const char *pBegin, const char *pEnd) : m_p(pBegin), m_pEnd(pEnd) {}

    bool ParseWhole(Json::Value &jsValue)
    {
        SkipSpace();
        if (!ParseValue(jsValue, 0)) return false;
        SkipSpace();
        return m_p == m_pEnd;  // text after the value: jsoncpp's to judge
    }

private:
    void SkipSpace()
    {
        while (m_p < m_pEnd && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
    }

    // A string without escapes or control characters; [pStart, pStop) its text.
    bool ParseString(const char *&pStart, const char *&pStop)
    {
        if (m_p == m_pEnd || *m_p != '"') return false;
        pStart = ++m_p;
        while (m_p < m_pEnd) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                pStop = m_p++;
                return true;
            }
            if (c == '\\' || c < 0x20) return false;
            ++m_p;
        }
        return false;
    }

    bool ParseLiteral(const char *szWord, size_t cbWord)
    {
        if (static_cast<size_t>(m_pEnd - m_p) < cbWord) return false;
        for (size_t i = 0; i < cbWord; ++i) {
            if (m_p[i] != szWord[i]) return false;
        }
        m_p += cbWord;
        return AtValueEnd();
    }

    // What follows a number or a word: space, a separator, a closing bracket
    // or the end.  Anything else (a word going on, a fraction) is declined.
    bool AtValueEnd() const
    {
        if (m_p == m_pEnd) return true;
        const char c = *m_p;
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '}' || c == ']';
    }

    bool ParseInteger(Json::Value &jsValue)
    {
        const bool blNegative = *m_p == '-';
        if (blNegative) ++m_p;
        const char *pDigits = m_p;
        int64_t llValue = 0;
        while (m_p < m_pEnd && *m_p >= '0' && *m_p <= '9') {
            // Digits past the most that cannot overflow are only counted.
            if (m_p - pDigits < N_MAX_DIGITS) llValue = llValue * 10 + (*m_p - '0');
            ++m_p;
        }
        const long nDigits = m_p - pDigits;
        // No digit, a leading zero, "-0", too many digits, or a fraction or exponent: jsoncpp's.
        if (nDigits == 0 || nDigits > N_MAX_DIGITS || (*pDigits == '0' && (nDigits > 1 || blNegative)) ||
            !AtValueEnd()) {
            return false;
        }
        jsValue = Json::Value(static_cast<Json::Int64>(blNegative ? -llValue : llValue));
        return true;
    }

    bool ParseObject(Json::Value &jsValue, int nDepth)
    {
        ++m_p;  // '{'
        jsValue = Json::Value(Json::objectValue);
        SkipSpace();
        if (m_p < m_pEnd && *m_p == '}') {
            ++m_p;
            return true;
        }
        for (;;) {
            const char *pName = nullptr, *pNameEnd = nullptr;
            if (!ParseString(pName, pNameEnd)) return false;
            SkipSpace();
            if (m_p == m_pEnd || *m_p != ':') return false;
            ++m_p;
            SkipSpace();
            Json::Value *pMember = jsValue.demand(pName, pNameEnd);
            if (pMember == nullptr || !ParseValue(*pMember, nDepth + 1)) return false;
            SkipSpace();
            if (m_p == m_pEnd) return false;
            if (*m_p == '}') {
                ++m_p;
                return true;
            }
            if (*m_p != ',') return false;
            ++m_p;
            SkipSpace();  // a trailing comma then fails at the name: jsoncpp's to judge
        }
    }

    bool ParseArray(Json::Value &jsValue, int nDepth)
    {
        ++m_p;  // '['
        jsValue = Json::Value(Json::arrayValue);
        SkipSpace();
        if (m_p < m_pEnd && *m_p == ']') {
            ++m_p;
            return true;
        }
        for (Json::ArrayIndex i = 0;; ++i) {
            if (m_p < m_pEnd && *m_p == ']') return false;  // a trailing comma
            if (!ParseValue(jsValue[i], nDepth + 1)) return false;
            SkipSpace();
            if (m_p == m_pEnd) return false;
            if (*m_p == ']') {
                ++m_p;
                return true;
            }
            if (*m_p != ',') return false;
            ++m_p;
            SkipSpace();
        }
    }

    bool ParseValue(Json::Value &jsValue, int nDepth)
    {
        if (m_p == m_pEnd || nDepth > N_MAX_DEPTH) return false;
        switch (*m_p) {
        case '{':
            return ParseObject(jsValue, nDepth);
        case '[':
            return ParseArray(jsValue, nDepth);
        case '"': {
            const char *pStart = nullptr, *pStop = nullptr;
            if (!ParseString(pStart, pStop)) return false;
            jsValue = Json::Value(pStart, pStop);
            return true;
        }
        case 't':
            if (!ParseLiteral("true", 4)) return false;
            jsValue = Json::Value(true);
            return true;
        case 'f':
            if (!ParseLiteral("false", 5)) return false;
            jsValue = Json::Value(false);
            return true;
        case 'n':
            if (!ParseLiteral("null", 4)) return false;
            jsValue = Json::Value();
            return true;
        default:
            if (*m_p == '-' || (*m_p >= '0' && *m_p <= '9')) return ParseInteger(jsValue);
            return false;
        }
    }

    const char *m_p;
    const char *const m_pEnd;
};

}  // namespace

bool ParsePlainJson(const char *pBegin, const char *pEnd, Json::Value &jsValue)
{
    if (pBegin == nullptr || pEnd < pBegin) return false;
    return PlainParser(pBegin, pEnd).ParseWhole(jsValue);
}

}  // namespace merobase
