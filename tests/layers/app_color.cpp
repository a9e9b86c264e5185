// Built by the test LayersTest.AWindowFileThatIncludesAColorHeaderDoesNotBuild:
// with the window's include folders, a color header is not found.
#include "color/curve.h"
