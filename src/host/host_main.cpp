#include "host/host_main.h"

namespace zelk::host {

int run_host_main(int, char**) { return 0; }

}  // namespace zelk::host
