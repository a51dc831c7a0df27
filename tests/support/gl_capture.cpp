/*
 * Draws GUI frames in a real OpenGL window and copies the last one into memory, with a PNG on
 * request. Each call to RenderGuiFrames sets up SDL, the window, the GL context and ImGui, and
 * takes them down again, so no GUI state passes from one call to the next. Failures come back as
 * false with a text in error.
 */
#include "support/gl_capture.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdlib>
#include <filesystem>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl2.h"
#include "stb_image_write.h"
#include "support/private_display.h"
#include "support/test_env.h"

namespace zktest {

// Coordinates are not checked, so they must lie inside the image. Red goes into the top byte:
// opaque red gives 0xFF0000FF.
uint32_t CapturedImage::Pixel(int x, int y) const
{
    const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool DisplayAvailable()
{
    return UsePrivateDisplay();
}

bool RenderGuiFrames(int width, int height, int frames, const std::function<void()>& body,
                     CapturedImage& out, const std::string& pngPath, std::string& error)
{
    // This comes before SDL_Init, which connects to the display.
    if (!UsePrivateDisplay()) {
        error = "no display";
        return false;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = std::string("SDL_Init: ") + SDL_GetError();
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window = SDL_CreateWindow("zktest", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          width, height, SDL_WINDOW_OPENGL);
    if (!window) {
        error = std::string("SDL_CreateWindow: ") + SDL_GetError();
        SDL_Quit();
        return false;
    }
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (!gl) {
        error = std::string("SDL_GL_CreateContext: ") + SDL_GetError();
        SDL_DestroyWindow(window);
        SDL_Quit();
        return false;
    }
    SDL_GL_MakeCurrent(window, gl);

    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    // Without an ini file no saved window layout can alter the picture.
    io.IniFilename = nullptr;
    const std::string roboto = (ExeDir() / "Fonts" / "Roboto-Regular.ttf").string();
    // ImGui falls back on its built-in font when this file is absent.
    if (std::filesystem::exists(roboto)) io.Fonts->AddFontFromFileTTF(roboto.c_str(), 15.0f);
    ImGui_ImplSDL2_InitForOpenGL(window, gl);
    ImGui_ImplOpenGL3_Init("#version 330 core");

    for (int f = 0; f < frames; f++) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) ImGui_ImplSDL2_ProcessEvent(&e);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        if (body) body();
        ImGui::Render();
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Earlier frames let the layout settle and are not read. With frames at 0, out stays as it
        // was.
        if (f + 1 == frames) {
            // Read before the swap: the back buffer holds the frame just drawn.
            std::vector<uint8_t> raw(size_t(width) * height * 4);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
            out.width = width;
            out.height = height;
            out.rgba.resize(raw.size());
            // OpenGL gives the bottom row first, so rows are swapped: at height 100, row 0 comes
            // from raw row 99.
            for (int y = 0; y < height; y++)
                std::copy_n(&raw[size_t(height - 1 - y) * width * 4], size_t(width) * 4, &out.rgba[size_t(y) * width * 4]);
        }
        SDL_GL_SwapWindow(window);
    }

    // The back-ends go first, as they still need the ImGui and GL contexts that are destroyed
    // after them.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(ctx);
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_Quit();

    // Only the copied pixels are needed by now. If writing fails, out still holds the image.
    if (!pngPath.empty() && !stbi_write_png(pngPath.c_str(), out.width, out.height, 4, out.rgba.data(), out.width * 4)) {
        error = "stbi_write_png failed for " + pngPath;
        return false;
    }
    return true;
}

}  // namespace zktest
