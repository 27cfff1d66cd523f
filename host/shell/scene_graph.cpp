#include "scene_graph.h"

#include <QByteArray>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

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
  QByteArray renderer(name ? name : "");
  context->doneCurrent();
  return renderer;
}

bool rasterizes_in_software(const QByteArray& renderer) {
  if (renderer.isEmpty()) return true;
  const QByteArray lower = renderer.toLower();
  for (const char* cpu : {"llvmpipe", "softpipe", "swiftshader", "software rasterizer", "swrast"})
    if (lower.contains(cpu)) return true;
  return false;
}

}  // namespace

void choose_scene_graph_backend() {
  if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) return;
  if (rasterizes_in_software(shared_gl_renderer())) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace corvella
