#include "app/run.hpp"

// Wide arguments: every name Windows can hold reaches the tool whole.
int wmain(int argc, wchar_t** argv) { qel32::run_and_end(argc, argv); }
