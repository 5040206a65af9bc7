#include "app/entry.hpp"

int main(int argc, char** argv) { return didiz::app::run_main(argc, argv); }
