// Built by the test LayersTest.AWindowFileThatIncludesAMediaHeaderDoesNotBuild:
// with the window's include folders, a media header is not found.
#include "media/photo.h"
