#pragma once

// The OpenGL 3.3 core context of the main window and the few GL services the rest of the program
// needs: textures from pixels, the two samplers that draw commands switch between, the copy of the
// back buffer behind the busy overlay, and reading the back buffer for screenshots.
#include <cstdint>
#include <string>
#include <vector>

#include "imgui.h"

struct SDL_Window;

// Creates the context for the window (robust access when the driver offers it), switches on
// vertical sync and creates the samplers. False with a reason when no 3.3 core context exists.
bool CreateDeviceGL(SDL_Window* window, std::string& error);
// Looks up the GL entry points and creates the samplers for the context that is current now (what
// CreateDeviceGL does after making its context current; tests call it inside their own frames).
bool InitGlServices();
// Releases the samplers, the capture texture and the context (a context it did not create stays).
void CleanupDeviceGL();
// True while a context exists (textures can be made).
bool GlDeviceReady();
// The context handle for the GUI's platform back-end.
void* GlContextHandle();

// The driver's report that the context was lost or reset (GL_GUILTY/INNOCENT/UNKNOWN_CONTEXT_RESET),
// 0 while the context is fine or when the driver cannot tell.
unsigned GlContextResetStatus();

// Binds the default frame buffer, sets the viewport to the drawable size and clears it.
void BeginBackBuffer(SDL_Window* window, float r, float g, float b, float a);
void SwapBackBuffer(SDL_Window* window);

// GUI draw callbacks: the draw commands that follow sample with the linear or the point sampler.
void BindLinearSamplerCallback(const ImDrawList* list, const ImDrawCmd* cmd);
void BindPointSamplerCallback(const ImDrawList* list, const ImDrawCmd* cmd);

// An RGBA8 texture with a full mip chain from top-row-first pixels; 0 on failure or without a
// context. The caller owns it and frees it with ReleaseTexture.
ImTextureID CreateTextureFromPixels(const uint8_t* rgba, int width, int height);
void ReleaseTexture(ImTextureID texture);
// An RGBA8 texture without mips whose pixels are replaced often (the video picture); its
// contents start undefined. 0 on failure or without a context.
ImTextureID CreateStreamingTexture(int width, int height);
// Replaces the whole picture of a texture from CreateStreamingTexture; false on a GL error.
bool UpdateStreamingTexture(ImTextureID texture, const uint8_t* rgba, int width, int height);
// An RGBA8 texture without mips, contents undefined, sampled nearest or linear: a target to draw
// into. 0 on failure or without a context.
ImTextureID CreateTargetTexture(int width, int height, bool nearest);

// Reads the back buffer as it stands (after the GUI render, before the swap): RGBA, top row
// first. False when nothing could be read.
bool ReadBackBuffer(std::vector<uint8_t>& rgba, int& width, int& height);

// Copies the back buffer into the capture texture,
// which is recreated only when the size changed. Returns the texture or 0 on failure. The
// texture holds the picture bottom row first: draw it with uv (0,1)-(1,0).
ImTextureID CaptureFrameBuffer();
void ReleaseCaptureTexture();
