// Host random generator: text drawn from the system's cryptographic random
// source.
#ifndef MERO_HOST_MERO_RANDOM_H
#define MERO_HOST_MERO_RANDOM_H

#include <stddef.h>

#include <string>

namespace MERO {
namespace RANDOM {

class MERORandomBase {
public:
    virtual ~MERORandomBase() = default;
    // strOut = iLength characters, each drawn uniformly from strAlphabet
    // (a character that stands in it twice is twice as likely).  True on
    // success; false for an empty alphabet or when the source fails (strOut
    // then empty).
    virtual bool getString(const std::string &strAlphabet, size_t iLength, std::string &strOut) = 0;
};

// The generator on the kernel's random source (getrandom).
class MERORandom : public MERORandomBase {
public:
    MERORandom();
    ~MERORandom() override;
    bool getString(const std::string &strAlphabet, size_t iLength, std::string &strOut) override;
};

}  // namespace RANDOM
}  // namespace MERO

#endif
