#pragma once
// Process entry: parses the command line, dispatches the command and turns its
// outcome into the process's output and exit status: 0 when the command
// succeeded or help or the version was shown, 1 when the command failed (the
// error report goes to standard error), 2 for every command-line error. Help and
// the version go to standard output, everything else to standard error. Nothing
// is composed, read or opened before the command line has decoded.
//
// Runs once, on the process's initial thread; starts no thread itself.

namespace didiz::app {

int run_main(int argc, char** argv);

}  // namespace didiz::app
