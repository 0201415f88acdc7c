// Telling a software GL renderer from a GPU, and reading the default one.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string_view>

#include "shell/gtk/web_rendering.hpp"

// The probe's eglTerminate unloads Mesa's driver, whose data is all that
// still points at some blocks it allocated. LeakSanitizer would count those
// as leaks at exit and, with the module gone, could not even name it for a
// suppression. So this test keeps every library loaded until it exits; its
// own code and the probe's are leak-checked as ever.
extern "C" int dlclose(void*) noexcept { return 0; }

namespace {

using zuvavir::desktop::default_gl_renderer;
using zuvavir::desktop::is_software_renderer;

TEST(WebRendering, SoftwareRenderersAreToldFromGpus) {
  const struct {
    std::string_view renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer (swrast)", true},
      // A GPU driver built on LLVM is still a GPU.
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"virgl (AMD Radeon RX 6600)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

TEST(WebRendering, DefaultRendererHasAName) {
  const auto renderer = default_gl_renderer();
  if (!renderer) GTEST_SKIP() << "no EGL surfaceless platform on this machine";
  EXPECT_FALSE(renderer->empty());
  EXPECT_EQ(renderer->find('\0'), std::string::npos);
}

}  // namespace
