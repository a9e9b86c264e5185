// Process entry of the packaged application.
#include "app/main.h"

int main(int argc, char** argv) { return fathomly::main(argc, argv); }
