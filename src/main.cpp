/*
 * Passes the process arguments to run_host_main and returns its exit code.
 */
#include "host/host_main.h"

int main(int argc, char** argv) { return zelk::host::run_host_main(argc, argv); }
