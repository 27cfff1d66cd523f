/*
 * Decides whether the web view is drawn through OpenGL or by Qt Quick's software renderer, in two
 * steps around the creation of the application object. The first step looks for device files and
 * may switch OpenGL off through an environment variable. The second removes that variable and, if
 * the question is still open, judges the renderer name OpenGL reports. A flag in this process
 * links the two.
 */
#include "scene_graph.h"

#include <QByteArray>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <system_error>

namespace corvella {

namespace {

// The renderer string of the context the application shares with the web engine.
QByteArray shared_gl_renderer() {
  QOpenGLContext* context = QOpenGLContext::globalShareContext();
  if (!context) return {};
  QOffscreenSurface surface;
  surface.setFormat(context->format());
  surface.create();
  if (!surface.isValid() || !context->makeCurrent(&surface)) return {};
  const auto* name = reinterpret_cast<const char*>(context->functions()->glGetString(GL_RENDERER));
  // Copied while the context is current, since the string belongs to the OpenGL implementation.
  QByteArray renderer(name ? name : "");
  context->doneCurrent();
  return renderer;
}

bool rasterizes_in_software(const QByteArray& renderer) {
  // An empty name means no usable context or no answer, which counts as software.
  if (renderer.isEmpty()) return true;
  const QByteArray lower = renderer.toLower();
  for (const char* cpu : {"llvmpipe", "softpipe", "swiftshader", "software rasterizer", "swrast"})
    if (lower.contains(cpu)) return true;
  return false;
}

// Set when plan_graphics_before_application switched OpenGL off for this process.
bool gl_integration_switched_off = false;

bool graphics_chosen_in_environment() {
  return qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND");
}

}  // namespace

bool has_gpu_device(const std::filesystem::path& dri) {
  std::error_code ec;
  // A missing or unreadable folder sets ec and ends the loop, so it counts as having no GPU.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Matches at the start of the name only: renderD128 and card0 count, by-path does not.
    if (name.rfind("renderD", 0) == 0 || name.rfind("card", 0) == 0) return true;
  }
  return false;
}

bool plan_graphics_before_application() {
  if (graphics_chosen_in_environment() || qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION") || has_gpu_device())
    return true;
  qputenv("QT_XCB_GL_INTEGRATION", "none");
  gl_integration_switched_off = true;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return false;
}

void choose_scene_graph_backend() {
  // The platform has read it; programs this one starts (a browser for a link) must not.
  if (gl_integration_switched_off) qunsetenv("QT_XCB_GL_INTEGRATION");
  if (graphics_chosen_in_environment() || QQuickWindow::graphicsApi() == QSGRendererInterface::Software) return;
  if (rasterizes_in_software(shared_gl_renderer())) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace corvella
