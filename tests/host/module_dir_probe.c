/* Prints the module directory the host layer would search. The loader tests
 * run it set-user-ID to show that ICV_MODULE_PATH is ignored there. */
#include <stdio.h>

#include "icv_host.h"

int main(void) {
    puts(icv_host_module_dir(NULL));
    return 0;
}
