/*
 * Keeps the window's OpenGL context, its looked-up entry points, two samplers and the capture
 * texture in one global state, gl. CreateDeviceGL makes a context and hands over to
 * InitGlServices, which can also adopt a context that is already current. The texture functions
 * test gl.context first and return failure without one. They work on the context current on the
 * calling thread, so that must be the one held in gl. CleanupDeviceGL puts the state back to its
 * defaults, after which setup can run again.
 */
#include "platform/gl_device.h"
#include "base/session_log.h"
#include "platform/layer_cache.h"
#include "platform/partial_redraw.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>

namespace {

// GL entry points above 1.1 are looked up from the context; libGL exports only the old ones.
using PFN_GenSamplers = void (*)(GLsizei, GLuint*);
using PFN_DeleteSamplers = void (*)(GLsizei, const GLuint*);
using PFN_SamplerParameteri = void (*)(GLuint, GLenum, GLint);
using PFN_SamplerParameterf = void (*)(GLuint, GLenum, GLfloat);
using PFN_BindSampler = void (*)(GLuint, GLuint);
using PFN_GenerateMipmap = void (*)(GLenum);
using PFN_GetGraphicsResetStatus = GLenum (*)();
using PFN_BindFramebuffer = void (*)(GLenum, GLuint);

// The entry points may be null, so each is tested before it is called. A zero sampler or texture
// name means that none exists.
struct GlState {
    SDL_GLContext context = nullptr;
    PFN_GenSamplers genSamplers = nullptr;
    PFN_DeleteSamplers deleteSamplers = nullptr;
    PFN_SamplerParameteri samplerParameteri = nullptr;
    PFN_SamplerParameterf samplerParameterf = nullptr;
    PFN_BindSampler bindSampler = nullptr;
    PFN_GenerateMipmap generateMipmap = nullptr;
    PFN_GetGraphicsResetStatus getGraphicsResetStatus = nullptr;
    PFN_BindFramebuffer bindFramebuffer = nullptr;
    GLuint linearSampler = 0, pointSampler = 0;
    // Set only by CreateDeviceGL. A context adopted through InitGlServices alone belongs to its
    // creator and is not deleted here.
    bool ownsContext = false;
    GLuint captureTexture = 0;
    int captureWidth = 0, captureHeight = 0;
    SDL_Window* window = nullptr;
};
GlState gl;

constexpr GLenum kGuiltyContextReset = 0x8253, kInnocentContextReset = 0x8254, kUnknownContextReset = 0x8255;

template <typename T>
T Load(const char* name)
{
    return reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
}

void CreateSamplers()
{
    // Without these entry points both samplers stay 0, and binding sampler 0 lets the texture's
    // own filter settings apply.
    if (!gl.genSamplers || !gl.samplerParameteri) return;
    gl.genSamplers(1, &gl.linearSampler);
    gl.genSamplers(1, &gl.pointSampler);
    // Minification without mip levels: the GUI's own textures have none, and a sampler that asks
    // for mips would leave them incomplete (black). Magnification is what the two differ in.
    const GLuint samplers[2] = {gl.linearSampler, gl.pointSampler};
    for (GLuint s : samplers) {
        const bool linear = s == gl.linearSampler;
        // While a sampler is bound to a unit, its settings replace those of the texture there,
        // including the mip filter that NewTexture sets.
        gl.samplerParameteri(s, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
        gl.samplerParameteri(s, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
        gl.samplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.samplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.samplerParameteri(s, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        if (gl.samplerParameterf) {
            gl.samplerParameterf(s, GL_TEXTURE_MIN_LOD, 0.0f);
            gl.samplerParameterf(s, GL_TEXTURE_MAX_LOD, linear ? FLT_MAX : 0.0f);
        }
    }
}

// SDL keeps these attributes between calls, so the plain attempt must write zeros to undo what the
// robust attempt asked for.
SDL_GLContext CreateContext(SDL_Window* window, bool robust)
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, robust ? SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG : 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, robust ? 1 : 0);
    return SDL_GL_CreateContext(window);
}

}  // namespace

bool CreateDeviceGL(SDL_Window* window, std::string& error)
{
    // A context that reports resets is what lets the device-lost path run; not every driver has
    // one, so a plain context is the fallback.
    gl.context = CreateContext(window, true);
    if (!gl.context) gl.context = CreateContext(window, false);
    if (!gl.context) {
        error = std::string("OpenGL 3.3 core context: ") + SDL_GetError();
        return false;
    }
    // InitGlServices reads the current context and looks up functions through it, so the new one
    // has to be current first.
    SDL_GL_MakeCurrent(window, gl.context);
    gl.ownsContext = true;
    if (SDL_GL_SetSwapInterval(1) != 0) LogLine("[GL] vertical sync not available: %s\n", SDL_GetError());
    return InitGlServices();
}

bool InitGlServices()
{
    gl.context = SDL_GL_GetCurrentContext();
    gl.window = SDL_GL_GetCurrentWindow();
    if (!gl.context || !gl.window) return false;
    gl.genSamplers = Load<PFN_GenSamplers>("glGenSamplers");
    gl.deleteSamplers = Load<PFN_DeleteSamplers>("glDeleteSamplers");
    gl.samplerParameteri = Load<PFN_SamplerParameteri>("glSamplerParameteri");
    gl.samplerParameterf = Load<PFN_SamplerParameterf>("glSamplerParameterf");
    gl.bindSampler = Load<PFN_BindSampler>("glBindSampler");
    gl.generateMipmap = Load<PFN_GenerateMipmap>("glGenerateMipmap");
    gl.bindFramebuffer = Load<PFN_BindFramebuffer>("glBindFramebuffer");
    // The KHR name is tried first and the ARB one only if that gave nothing. With neither,
    // GlContextResetStatus keeps answering 0.
    if (SDL_GL_ExtensionSupported("GL_KHR_robustness"))
        gl.getGraphicsResetStatus = Load<PFN_GetGraphicsResetStatus>("glGetGraphicsResetStatus");
    if (!gl.getGraphicsResetStatus && SDL_GL_ExtensionSupported("GL_ARB_robustness"))
        gl.getGraphicsResetStatus = Load<PFN_GetGraphicsResetStatus>("glGetGraphicsResetStatusARB");
    CreateSamplers();
    return true;
}

void CleanupDeviceGL()
{
    // These two run before the context test, so they are reached even when no context is held.
    ForgetLayerCachesGL();
    ForgetPartialRedrawGL(true);
    if (!gl.context) return;
    // GL objects die with their context; they are deleted one by one only while it is current.
    if (SDL_GL_GetCurrentContext() == gl.context) {
        // Must come before the context is deleted, since the GL delete calls need it current.
        ReleaseCaptureTexture();
        if (gl.deleteSamplers) {
            if (gl.linearSampler) gl.deleteSamplers(1, &gl.linearSampler);
            if (gl.pointSampler) gl.deleteSamplers(1, &gl.pointSampler);
        }
    }
    if (gl.ownsContext) SDL_GL_DeleteContext(gl.context);
    // Clears the handles as well, so GlDeviceReady turns false and a second cleanup stops at the
    // context test.
    gl = GlState{};
}

bool GlDeviceReady() { return gl.context != nullptr; }
void* GlContextHandle() { return gl.context; }

unsigned GlContextResetStatus()
{
    if (!gl.getGraphicsResetStatus) return 0;
    const GLenum status = gl.getGraphicsResetStatus();
    // Only the three reset codes are passed on. Any other answer, GL_NO_ERROR included, becomes 0.
    const bool reset = status == kGuiltyContextReset || status == kInnocentContextReset || status == kUnknownContextReset;
    return reset ? unsigned(status) : 0u;
}

void BeginBackBuffer(SDL_Window* window, float r, float g, float b, float a)
{
    int w = 0, h = 0;
    // The size in pixels, which on a high-DPI display can exceed the window size in screen units.
    SDL_GL_GetDrawableSize(window, &w, &h);
    // Drawing into an off-screen target may have left another frame buffer bound, and the clear
    // would then hit that one.
    if (gl.bindFramebuffer) gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, w, h);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
}

void SwapBackBuffer(SDL_Window* window) { SDL_GL_SwapWindow(window); }

void BindLinearSamplerCallback(const ImDrawList*, const ImDrawCmd*)
{
    // Texture unit 0 keeps this sampler until another is bound, so it affects the commands that
    // follow, not just the next one.
    if (gl.bindSampler) gl.bindSampler(0, gl.linearSampler);
}

void BindPointSamplerCallback(const ImDrawList*, const ImDrawCmd*)
{
    if (gl.bindSampler) gl.bindSampler(0, gl.pointSampler);
}

namespace {

// An RGBA8 texture of the given pixels (null: contents undefined), with a mip chain when asked
// and the driver offers it; 0 on a GL error.
ImTextureID NewTexture(const uint8_t* rgba, int width, int height, bool wantMips, bool nearest = false)
{
    // The caller's texture binding is saved here and restored on both the success and the error
    // path below.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    if (!tex) return ImTextureID_Invalid;
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Zero means that rows are exactly width pixels long. A row length left by other code would
    // make GL read the rows at wrong offsets.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    const bool mips = wantMips && gl.generateMipmap != nullptr;
    if (mips) gl.generateMipmap(GL_TEXTURE_2D);
    const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
    // GL's default minification filter expects mip levels, and a texture without them would be
    // incomplete and sample black, so a filter is set in either case.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mips ? GL_LINEAR_MIPMAP_LINEAR : filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const bool ok = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    if (!ok) {
        glDeleteTextures(1, &tex);
        return ImTextureID_Invalid;
    }
    return ImTextureID(tex);
}

}  // namespace

ImTextureID CreateTextureFromPixels(const uint8_t* rgba, int width, int height)
{
    // The buffer must hold width * height * 4 bytes, as GL reads that much: 64 by 32 pixels take
    // 8192 bytes.
    if (!gl.context || !rgba || width < 1 || height < 1) return ImTextureID_Invalid;
    return NewTexture(rgba, width, height, true);
}

ImTextureID CreateStreamingTexture(int width, int height)
{
    if (!gl.context || width < 1 || height < 1) return ImTextureID_Invalid;
    return NewTexture(nullptr, width, height, false);
}

ImTextureID CreateTargetTexture(int width, int height, bool nearest)
{
    if (!gl.context || width < 1 || height < 1) return ImTextureID_Invalid;
    return NewTexture(nullptr, width, height, false, nearest);
}

// The size must fit the one the texture was created with, otherwise GL raises an error and the
// result is false. A smaller size replaces only the part that starts at texel (0,0).
bool UpdateStreamingTexture(ImTextureID texture, const uint8_t* rgba, int width, int height)
{
    if (!gl.context || texture == ImTextureID_Invalid || !rgba || width < 1 || height < 1) return false;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    const bool ok = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    return ok;
}

void ReleaseTexture(ImTextureID texture)
{
    // Once the context has been cleaned up this does nothing, so late releases by owners are
    // harmless no-ops.
    if (!gl.context || texture == ImTextureID_Invalid) return;
    const GLuint tex = GLuint(texture);
    glDeleteTextures(1, &tex);
}

bool ReadBackBuffer(std::vector<uint8_t>& rgba, int& width, int& height)
{
    if (!gl.context || !gl.window) return false;
    SDL_GL_GetDrawableSize(gl.window, &width, &height);
    if (width < 1 || height < 1) return false;
    std::vector<uint8_t> raw(size_t(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL_BACK exists only on the default frame buffer, so that one must be bound for reading when
    // this is called.
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    // The pixels go to a separate buffer first, so a failed read leaves rgba as it was, though
    // width and height are already written.
    if (glGetError() != GL_NO_ERROR) return false;
    rgba.resize(raw.size());
    const size_t row = size_t(width) * 4;
    // GL delivers the bottom row first. With height 3, output rows 0, 1 and 2 come from raw rows
    // 2, 1 and 0.
    for (int y = 0; y < height; y++) std::copy_n(&raw[size_t(height - 1 - y) * row], row, &rgba[size_t(y) * row]);
    return true;
}

ImTextureID CaptureFrameBuffer()
{
    if (!gl.context || !gl.window) return ImTextureID_Invalid;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(gl.window, &w, &h);
    if (w < 1 || h < 1) return ImTextureID_Invalid;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    if (!gl.captureTexture || gl.captureWidth != w || gl.captureHeight != h) {
        // Also zeroes the stored size, so if the new texture cannot be made, the next call starts
        // over instead of using a stale one.
        ReleaseCaptureTexture();
        gl.captureTexture = GLuint(NewTexture(nullptr, w, h, false));
        if (!gl.captureTexture) return ImTextureID_Invalid;
        gl.captureWidth = w;
        gl.captureHeight = h;
    }
    glBindTexture(GL_TEXTURE_2D, gl.captureTexture);
    // The read binding stays on the default frame buffer afterwards; only the texture binding is
    // restored.
    if (gl.bindFramebuffer) gl.bindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    // Copies within GL without passing the pixels through program memory, which is why the rows
    // keep GL's bottom-first order.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
    const bool ok = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    // The texture stays owned by gl and is overwritten by the next capture, so callers must not
    // free it with ReleaseTexture.
    return ok ? ImTextureID(gl.captureTexture) : ImTextureID_Invalid;
}

// Zeroing the name and size makes repeated calls harmless and has the next CaptureFrameBuffer
// allocate anew.
void ReleaseCaptureTexture()
{
    if (gl.captureTexture) glDeleteTextures(1, &gl.captureTexture);
    gl.captureTexture = 0;
    gl.captureWidth = gl.captureHeight = 0;
}
