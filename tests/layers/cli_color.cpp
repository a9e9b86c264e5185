// Built by the test LayersTest.ACommandLineFileThatIncludesAColorHeaderDoesNotBuild:
// with the command line's include folders, a color header is not found.
#include "color/lattice.h"
