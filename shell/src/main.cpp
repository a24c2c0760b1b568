// Process entry: the command line is not read.
#include "lib/run.hpp"

int main() { pelnor::run(); }
