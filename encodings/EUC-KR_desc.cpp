// The exported EUC-KR descriptor, with the placeholder EUC-to-Unicode table.
#include "encodings/EUC-KR.h"

ICV_EXPORT const encoding_desc euckr_desc = icv::euckr::euckr_desc_value;
