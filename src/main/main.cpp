/*
 * Hands the process's arguments to the shell's start-up routine and returns its exit status.
 */
#include "main/start.hpp"

int main(int argc, char** argv) { return morvane::app_main(argc, argv); }
