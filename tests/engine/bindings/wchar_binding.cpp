// Test bindings that read or write EUC-KR as wide characters. The tocode
// argument of _icv_open names the configuration; some of them are bindings
// that open refuses with a consistency check, for the tests of those checks.
#include <errno.h>
#include <string.h>

#include "encodings/EUC-KR.h"
#include "encodings/UCS-2.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/generic_iconv_binding.h"

namespace {

struct config {
    const char *name;
    const encoding_desc *from;
    const encoding_desc *to;
    int32_t from_wchar;
    int32_t to_wchar;
};

constexpr config kConfigs[] = {
    // EUC-KR wide characters in, UCS-2BE out.
    {"from-wchar", &euckr_desc, &ucs2be_desc, 1, 0},
    // UCS-2BE in, EUC-KR wide characters out.
    {"to-wchar", &ucs2be_desc, &euckr_desc, 0, 1},
    // Refused at open: both sides wide, or a side without its wide slot.
    {"both-wchar", &euckr_desc, &euckr_desc, 1, 1},
    {"from-wchar-without-slot", &ucs2be_desc, &euckr_desc, 1, 0},
    {"to-wchar-without-slot", &euckr_desc, &ucs2be_desc, 0, 1},
};

}  // namespace

ICV_EXPORT iconv_state *_icv_open(const char *tocode, const char *) {
    const config *c = nullptr;
    for (const config &k : kConfigs)
        if (tocode != nullptr && strcmp(tocode, k.name) == 0) c = &k;
    if (c == nullptr) {
        errno = EINVAL;
        return ICV_OPEN_FAILED;
    }
    iconv_state bound{};
    bound.from_enc = c->from;
    bound.to_enc = c->to;
    bound.from_wchar = c->from_wchar;
    bound.to_wchar = c->to_wchar;
    return icv::open_state(bound);
}

// No specialised loop; a one-shot string conversion opens the bound pair (no wide characters, no composition).
const icv::binding icv::module_binding = {&ucs2be_desc, &euckr_desc, nullptr};
