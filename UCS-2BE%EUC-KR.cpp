// The module's binding: UCS-2BE is the source, EUC-KR the target.
//
// The pair is declared from its descriptors, known at compile time so that
// the engine's loop inlines their slots, and its run: the kernel this process
// chose (kernels/euckr/encode.h) for ASCII and BMP characters with an EUC-KR
// code, the characters that need none of the loop's special cases.
#include "encodings/EUC-KR.h"
#include "encodings/UCS-2.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "kernels/resolver.h"

ICV_EXPORT iconv_state *_icv_open(const char *, const char *) {
    return icv::open_state(icv::state_use::stream);
}

ICV_RUN_KERNEL(ucs2be_to_euckr, ucs2be_to_euckr_run)

namespace {
using pair = icv::declared_pair<
    icv::ucs2::ucs2be_descriptor, icv::euckr::euckr_descriptor,
    icv::ucs2::kernel_run<icv::kernels::ucs2be_to_euckr_run, icv::ucs2::side::source>>;
}  // namespace

const icv::binding icv::module_binding = icv::binding_of<pair>();
