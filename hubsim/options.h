// hubsim's command line.
#ifndef HUBSIM_OPTIONS_H
#define HUBSIM_OPTIONS_H

#include <string>

namespace hubsim {

struct Options {
    int nHttp = 1;
    int nHttps = 1;
    int iControlPort = 0;       // 0: a port of its own choosing
    std::string strPortsFile;   // empty: none written
    std::string strCaOut;       // empty: none written
    std::string strBind = "127.0.0.1";
    int nWorkers = 32;          // worker threads of each listener
    std::string strFilesDir;    // empty: a fresh folder under /tmp
    bool blQuiet = false;
    bool blHelp = false;
    bool blVersion = false;
};

// Parses argv; false with a message for the user.
bool ParseOptions(int argc, char **argv, Options &options, std::string &strError);
// The text of --help.
std::string HelpText();

}  // namespace hubsim

#endif
