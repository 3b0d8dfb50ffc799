// The exported EUC-KR descriptor of a module that decodes EUC-KR: the whole
// EUC-to-Unicode table and the hangul make-up keys (EUC-KR_decoding.h).
#include "encodings/EUC-KR_decoding.h"

ICV_EXPORT const encoding_desc euckr_desc = icv::euckr::euckr_decoding_desc_value;
