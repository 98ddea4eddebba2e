#include "app/run.hpp"

int main(int argc, char** argv) { return qel32::run(argc, argv); }
