// The former name of KS_X_1001_uni2euc_table.h, kept only for the includes
// of tests/reliability until they move to the new name.
#include "encodings/KS_X_1001_uni2euc_table.h"
