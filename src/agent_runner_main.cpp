// zelk-agent-runner: runs single agent tool calls for the host, outside its process.
#include <iostream>

#include "agent_runner/runner_loop.h"

int main() {
  std::ios::sync_with_stdio(false);
  zelk::agent_runner::serve_requests(std::cin, std::cout);
  return 0;
}
