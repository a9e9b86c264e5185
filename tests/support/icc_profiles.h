#pragma once
// ICC profiles built with Little CMS, and what Little CMS makes of pixels
// under them: the reference the photo loader's color conversion is held to.
#include <lcms2.h>

#include "base/image.h"
#include "tests/support/photo_files.h"

namespace fathomly::fixtures {

// `profile` serialized; the profile is closed.
Bytes save_profile(cmsHPROFILE profile);

// Little CMS's built-in sRGB profile, serialized.
Bytes srgb_profile();

// An RGB profile with wide primaries (ProPhoto-like) and a 2.2 gamma.
Bytes wide_gamut_profile();

// A gray profile with a 2.2 gamma.
Bytes gray_profile();

// A CMYK printer profile whose inks are swapped against the plain rendition:
// cyan ink takes away blue, yellow takes away red (magenta and black behave).
// Grid points fall on 0 and 255, so flat inks of 0 or 255 convert exactly.
Bytes swapped_cmyk_profile();

// What Little CMS makes of RGB pixels under `icc`, perceptual, into its sRGB.
Image8 transform_with(const Bytes& icc, const Image8& rgb);

}  // namespace fathomly::fixtures
