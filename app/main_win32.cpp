#include "app/run.hpp"

// Wide arguments: every name Windows can hold reaches the tool whole.
int wmain(int argc, wchar_t** argv) { return qel32::run(argc, argv); }
