#pragma once

// The GUI library's SDL2 and OpenGL 3 back-ends for the current GUI context. More than one
// context may use them (the file dialogs run their own).
struct SDL_Window;
struct ImDrawData;
struct ImDrawVert;
struct ImVec2;
struct ImVec4;

bool InitGuiBackends(SDL_Window* window);
void ShutdownGuiBackends();
// The back-ends' part of a new frame: display size, time step, cursor, textures.
void GuiBackendsNewFrame();
void GuiBackendsRender(ImDrawData* drawData);

extern bool suppressKeyboardNav;  // keyboard navigation off for the next GUI frame

// The GUI's part of a frame for the current GUI context: back-end new frames, the display in GUI
// units, the mouse position, and the GUI's new frame.
void BeginGuiFrame();
// Renders the current GUI context's draw data into the cleared back buffer.
void RenderGuiDrawData();

// The frame-buffer pixels, counted from the top left, that the renderer keeps of a clip
// rectangle (GUI units) of the current frame: columns [x0, x1) and rows [y0, y1), none when
// x1 <= x0 or y1 <= y0. As the GL back end does, the rectangle's corner and its size are each cut
// to whole pixels on their own, so a rectangle at fractional coordinates can lose a column or a
// row at its far edge.
struct ScissorPixels {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
ScissorPixels ScissorOfClipRect(float minX, float minY, float maxX, float maxY);
// A clip rectangle (GUI units) whose scissor is exactly the box, or false when none is.
bool ClipRectOfBox(const ScissorPixels& box, ImVec2 off, ImVec2 scale, ImVec4& clip);

// The frame just drawn, for a modal loop that opens in the middle of a later frame (the GUI has
// reset its draw lists by then, and after a swap the back buffer holds nothing defined). Keep
// after RenderGuiDrawData: the draw data stays the GUI's to read until the context's next
// BeginGuiFrame, which takes its buffers over. RenderKeptFrame draws it again into the cleared
// back buffer.
void KeepDrawnFrame();
void RenderKeptFrame();
void ReleaseKeptFrame();
