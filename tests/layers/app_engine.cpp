// Built by the test LayersTest.AWindowFileBuildsWithTheEnginesHeaders: what the
// window may include, with the window's include folders.
#include "app/main_window.h"
#include "base/correction.h"
#include "engine/engine.h"
#include "platform/utf8_path.h"
