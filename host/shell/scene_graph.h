// How the window's web view reaches the screen.
#pragma once

#include <filesystem>

namespace corvella {

// Whether `dri` (the kernel's folder of graphics devices) holds a GPU device: a render
// node or a card.
bool has_gpu_device(const std::filesystem::path& dri = "/dev/dri");

// Call before the application object. Without a GPU device, OpenGL could only be a
// software rasterizer: the platform is told to load no OpenGL at all (the emulated GPU and
// its compiler cost the process some 35 MiB and its start-up) and the web view is drawn
// with Qt Quick's software renderer. Settings already made in the environment
// (QT_QUICK_BACKEND, QSG_RHI_BACKEND, QT_XCB_GL_INTEGRATION) are left alone, and the
// switch is taken out of the environment again once the application object exists.
// Answers whether OpenGL stays available (and contexts should be shared with the engine).
bool plan_graphics_before_application();

// Draws the web view with Qt Quick's software renderer where OpenGL is itself a software
// rasterizer (llvmpipe, softpipe, SwiftShader) or missing. Call after the application
// object exists and before the first window. The engine then composites in software too;
// each frame costs a copy of the damaged area instead of a full-window pass through the
// emulated GPU, several times less CPU per animated frame. A backend chosen in the
// environment (QT_QUICK_BACKEND), or already chosen before the application, is left
// alone.
void choose_scene_graph_backend();

}  // namespace corvella
