/*
 * Maps the code-set names a user types to canonical ones and finds the conversion between two of
 * them. parse_code_set cuts the text at the first "//", reads the suffix words, then compares the
 * folded base name with the constant tables. find_conversion compares exactly, so it needs the
 * canonical names that parse_code_set returns. The tables have static storage, so the spans and
 * pointers handed out stay valid for the whole run.
 */
#include "names.h"

#include <array>

namespace icv {
namespace {

constexpr std::array<std::string_view, 4> UCS2BE_SPELLINGS{"UCS-2BE", "UCS2BE", "UCS_2BE",
                                                           "UNICODEBIG"};
constexpr std::array<std::string_view, 5> EUCKR_SPELLINGS{"EUC-KR", "EUCKR", "EUC_KR", "eucKR",
                                                          "CSEUCKR"};

constexpr std::array CODE_SETS{
    CodeSet{"UCS-2BE", UCS2BE_SPELLINGS},
    CodeSet{"EUC-KR", EUCKR_SPELLINGS},
};

// Both names must be spelled as the canonical names in CODE_SETS, or find_conversion misses the
// entry.
constexpr std::array CONVERSIONS{
    Conversion{"UCS-2BE", "EUC-KR", true},
    Conversion{"EUC-KR", "UCS-2BE", false},
};

// Names that usually mean the Windows superset of EUC-KR (Unified Hangul
// Code), whose extra two-byte codes this converter never writes.
constexpr std::array<std::string_view, 6> WINDOWS_SUPERSET{
    "CP949", "UHC", "WINDOWS-949", "MS949", "KS_C_5601-1987", "KSC5601-1987"};

// Changes ASCII letters only, whatever the locale, which toupper would not promise.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Upper case without '-' and '_', so that EUC-KR, EUC_KR and euckr meet.
std::string folded(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '-' && c != '_') out += upper(c);
    return out;
}

}  // namespace

std::span<const CodeSet> known_code_sets() {
    return CODE_SETS;
}

std::span<const Conversion> known_conversions() {
    return CONVERSIONS;
}

const Conversion *find_conversion(std::string_view from, std::string_view to) {
    for (const Conversion &c : CONVERSIONS)
        if (c.from == from && c.to == to) return &c;
    return nullptr;
}

CodeSetName parse_code_set(std::string_view text) {
    CodeSetName result;
    const size_t slashes = text.find("//");
    std::string_view suffix;
    if (slashes != std::string_view::npos) {
        suffix = text.substr(slashes);
        text = text.substr(0, slashes);
    }
    // "//TRANSLIT", "//IGNORE", "//TRANSLIT//IGNORE", "//TRANSLIT,IGNORE", "//".
    while (!suffix.empty()) {
        // Each round skips separators and takes one word: "//TRANSLIT,IGNORE" yields TRANSLIT,
        // leaves ",IGNORE", then yields IGNORE. A rest made of separators alone ends the loop.
        const size_t start = suffix.find_first_not_of("/,");
        if (start == std::string_view::npos) break;
        suffix = suffix.substr(start);
        const size_t end = suffix.find_first_of("/,");
        const std::string word = folded(suffix.substr(0, end));
        if (word == "TRANSLIT")
            result.translit = true;
        else if (word == "IGNORE")
            result.ignore = true;
        else
            result.error = "unknown suffix '" + std::string(suffix.substr(0, end)) + "' in '" +
                           std::string(text) + "': //TRANSLIT and //IGNORE are understood";
        suffix = end == std::string_view::npos ? std::string_view{} : suffix.substr(end);
    }
    const std::string key = folded(text);
    // The single = in the condition is an assignment: it runs only on a match, sets the flag and
    // yields true.
    for (std::string_view w : WINDOWS_SUPERSET)
        if (folded(w) == key && (result.windows_superset = true))
            result.error = (key == "CP949" ? std::string(text) + " (Unified Hangul Code) is"
                                           : std::string(text) +
                                                 " usually names CP949 (Unified Hangul Code),") +
                           " the Windows superset of EUC-KR with 8,822 more hangul codes; this "
                           "converter writes EUC-KR (KS X 1001) only: use -t EUC-KR";
    // An unknown name keeps the user's case, as "utf-8" does; a known one is overwritten below, so
    // "euc_kr" becomes "EUC-KR".
    result.name = std::string(text);
    for (const CodeSet &set : CODE_SETS)
        for (std::string_view s : set.spellings)
            if (folded(s) == key) result.name = std::string(set.canonical);
    return result;
}

}  // namespace icv
