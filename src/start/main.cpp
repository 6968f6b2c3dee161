#include <csignal>

#include "start/start.hpp"

int main() {
  // A write to a closed pipe or socket fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  kelbo::run();
}
