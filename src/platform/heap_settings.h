#pragma once

// Audio buffers of voices, sections and takes are freed and allocated again on every render. By
// default the C library returns blocks above its mapping threshold to the system at once and trims
// the free top of the heap above 128 KB, so every new buffer faults in fresh pages (most of a
// re-render's time). Blocks up to 64 MB are served from the heap and up to 512 MB of freed heap is
// kept, so a re-render reuses memory that is already mapped. Called once, first thing in main.
void ConfigureAudioHeap();
