#include "app/run.hpp"

#ifdef _WIN32
// Wide arguments: every name Windows can hold reaches the tool whole.
int wmain(int argc, wchar_t** argv) { return qel32::run(argc, argv); }
#else
int main(int argc, char** argv) { return qel32::run(argc, argv); }
#endif
