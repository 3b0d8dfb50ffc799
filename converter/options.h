// The command line: options, their checks and the help text.
#ifndef ICV_CONVERTER_OPTIONS_H
#define ICV_CONVERTER_OPTIONS_H

#include <string>
#include <vector>

#include "settings.h"

namespace icv {

// Exit statuses.
constexpr int EXIT_EXACT = 0;    // everything converted exactly
constexpr int EXIT_LOSSY = 1;    // converted, but characters were replaced or dropped
constexpr int EXIT_STOPPED = 2;  // stopped at illegal or incomplete input
constexpr int EXIT_ERROR = 3;    // usage, module, read or write error

struct Options {
    std::string from = "UCS-2BE";
    std::string to = "EUC-KR";
    bool to_given = false;  // -t was given (without it, EUC-KR input goes to the locale's code set)
    std::string output;     // empty: standard output
    std::string module_dir;
    bool list = false;
    std::vector<std::string> inputs;
    Settings settings;
};

// Parses argv into opts; returns -1 to go on, or an exit status (after help,
// the version, or an error, which it has reported).
int parse_options(int argc, char **argv, Options &opts);

// Reports a usage error and returns EXIT_ERROR.
int usage_error(const std::string &message);

}  // namespace icv

#endif
