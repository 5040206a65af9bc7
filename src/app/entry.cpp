#include "app/entry.hpp"

#include <cstdio>
#include <cstring>

namespace didiz::app {

int run_main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("didiz 2026.1010.0\n", stdout);
    return 0;
  }
  std::fputs("didiz: the command line is not built yet\n", stderr);
  return 2;
}

}  // namespace didiz::app
