/*
 * Hands over the arguments; the run ends the process itself.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { qel32::run_and_end(argc, argv); }
