// How the window's web view reaches the screen.
#pragma once

namespace corvella {

// Draws the web view with Qt Quick's software renderer where OpenGL is itself a software
// rasterizer (llvmpipe, softpipe, SwiftShader) or missing. Call after the application
// object exists and before the first window. The engine then composites in software too;
// each frame costs a copy of the damaged area instead of a full-window pass through the
// emulated GPU, several times less CPU per animated frame. A backend chosen in the
// environment (QT_QUICK_BACKEND) is left alone.
void choose_scene_graph_backend();

}  // namespace corvella
