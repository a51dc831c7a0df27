#pragma once

// The GUI library's SDL2 and OpenGL 3 back-ends for the current GUI context. More than one
// context may use them (the file dialogs run their own).
struct SDL_Window;
struct ImDrawData;

bool InitGuiBackends(SDL_Window* window);
void ShutdownGuiBackends();
// The back-ends' part of a new frame: display size, time step, cursor, textures.
void GuiBackendsNewFrame();
void GuiBackendsRender(ImDrawData* drawData);
