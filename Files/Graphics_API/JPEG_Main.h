// JPEG_Main: the JPEG reader (libjpeg) and the GIF reader (giflib), each from a blob in memory into
// RGBA texels (malloc'd, the caller frees them).
//
// A fatal libjpeg error unwinds out of the library back to the reader, which cleans up and gives
// null; the library's message then becomes a script error, which a worker thread's report leaves
// queued for the main thread. Data that ends before the last row counts as such an error.
// Neither reader reserves more than its data can hold, nor anything for an image beyond
// Image_DecodableSize.
// Threads: any thread; nothing is shared.
#pragma once

#include <cstdint>

uint8_t* ReadJPEG(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height);
bool JPEG_GetSize(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height);

// With bleed, transparent texels take the average colour of their opaque neighbours so that
// filtering does not pull a dark fringe in; their alpha stays 0.
uint8_t* ReadGIF(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height, int32_t unused, bool bleed);
bool GIF_GetSize(const uint8_t* blob, uint32_t size, int32_t* width, int32_t* height);
