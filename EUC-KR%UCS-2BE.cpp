// The decoding module's binding: EUC-KR is the source, UCS-2BE the target, and
// the hangul make-up form (hangul_makeup.h) is read as one syllable through
// the engine's composition table.
//
// The pair is declared from its descriptors, known at compile time so that
// the engine's loop inlines their slots, its composition, and its run: the
// kernel this process chose (kernels/euckr/decode.h) for ASCII and two-byte
// codes with a character other than the filler that opens a make-up form,
// the characters that need none of the loop's special cases.
#include "encodings/EUC-KR_decoding.h"
#include "encodings/UCS-2.h"
#include "encodings/hangul_makeup.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "kernels/resolver.h"

ICV_EXPORT iconv_state *_icv_open(const char *, const char *) {
    return icv::open_state(icv::state_use::stream);
}

ICV_RUN_KERNEL(euckr_to_ucs2be, euckr_to_ucs2be_run)

namespace {
using pair = icv::declared_pair<
    icv::euckr::euckr_decoding_descriptor, icv::ucs2::ucs2be_descriptor,
    icv::ucs2::kernel_run<icv::kernels::euckr_to_ucs2be_run, icv::ucs2::side::target>,
    icv::hangul::makeup_composition>;
}  // namespace

const icv::binding icv::module_binding = icv::binding_of<pair>();
