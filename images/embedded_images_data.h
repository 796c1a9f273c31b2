// The embedded image archive: a deflated zip with the entries "../images/Orvane_Small.png" (the
// 200 x 68 small logo) and "../images/Orvane.ico" (the application icon, 128 to 16 pixels),
// generated at build time by images/orvane_images_gen.cpp.
#pragma once

#include <cstddef>

// The archive's bytes (read-only, alive for the whole program); its length goes to *size.
const unsigned char* OrvaneEmbeddedImagesZip(size_t* size);
