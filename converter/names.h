// Code-set names as users of iconv(1) write them: the spellings accepted for
// each code set, the //TRANSLIT and //IGNORE suffixes, and the names of the
// Windows superset of EUC-KR, which is refused with an explanation.
#ifndef ICV_CONVERTER_NAMES_H
#define ICV_CONVERTER_NAMES_H

#include <span>
#include <string>
#include <string_view>

namespace icv {

struct CodeSet {
    std::string_view canonical;  // the name of the module file
    std::span<const std::string_view> spellings;
};

// The code sets the converter knows, with the spellings accepted for each.
std::span<const CodeSet> known_code_sets();

// A conversion the converter drives, between canonical names.
struct Conversion {
    std::string_view from;
    std::string_view to;
    // The module's table gives the characters of legacy.h codes that other
    // decoders do not read back; they are counted and can be avoided.
    bool legacy_codes;
};

std::span<const Conversion> known_conversions();
// The entry for a pair of canonical names, or nullptr.
const Conversion *find_conversion(std::string_view from, std::string_view to);

// What -f or -t named.
struct CodeSetName {
    std::string name;               // canonical when known, else as given without suffix
    bool translit = false;          // //TRANSLIT
    bool ignore = false;            // //IGNORE
    std::string error;              // non-empty when the name is refused
    bool windows_superset = false;  // a CP949 name: refused as an output, read as an input
};

// Splits off the suffixes and maps a known spelling (in any case) to its
// canonical name. Unknown names pass through for the module directory to
// decide; the CP949 family is refused.
CodeSetName parse_code_set(std::string_view text);

}  // namespace icv

#endif
