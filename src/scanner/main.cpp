// kv6scan: the out-of-process plug-in scanner. Its scan modes are not built yet,
// so every invocation prints the usage text and exits with status 2.
#include "scanner/Usage.h"

#include <iostream>

int main(int, char**)
{
    kv6::scan::printUsage(std::cout);
    return 2;
}
