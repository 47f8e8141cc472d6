// Host string parser of the web desktop: turns a desktop text as the string
// tables hold it into the plain text shown to people.
#ifndef MERO_HOST_MERO_PANE_H
#define MERO_HOST_MERO_PANE_H

#include <string>

namespace MERO {
namespace PANE {

class StringParser {
public:
    // strText with the desktop's character references (&amp; &lt; &gt;
    // &quot; &apos; &#39; &nbsp; and numeric &#N; / &#xH;) resolved to UTF-8;
    // anything else stays as written.  May throw std::exception (for example
    // std::bad_alloc).
    static std::string ReplaceStringText(const std::string &strText);
};

}  // namespace PANE
}  // namespace MERO

#endif
