// The exported UCS-2BE descriptor; the operations are in UCS-2.h.
#include "encodings/UCS-2.h"

ICV_EXPORT const encoding_desc ucs2be_desc = icv::ucs2::ucs2be_desc_value;
