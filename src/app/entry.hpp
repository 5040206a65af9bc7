#pragma once
// Process entry: parses the command line, dispatches the command and turns its
// outcome into the process's output and exit status (0 success, help or version;
// 1 failed command; 2 command-line error).

namespace didiz::app {

int run_main(int argc, char** argv);

}  // namespace didiz::app
