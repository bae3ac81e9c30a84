/*
 * Entry point: hands the command line to the desktop host's run and returns its exit status.
 */
#include "hosts/desktop/desktop_run.hpp"

int main(int argc, char** argv) { return qv::desktop::run(argc, argv); }
