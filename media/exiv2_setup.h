#pragma once
// Process-wide Exiv2 setup shared by the EXIF and metadata adapters.

namespace fathomly {

// Mutes Exiv2's console messages and initializes its XMP toolkit with a lock,
// once; every use of Exiv2 calls it first.
void init_exiv2();

}  // namespace fathomly
