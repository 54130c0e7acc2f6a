// A plain Wayland window for the end-to-end tests: xdg-shell, a title and an
// app id from the command line, one blank buffer. Prints "ready" once the
// compositor has shown it, then stays until killed or disconnected.
//   watcher-test-window <title> <app-id>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

namespace {

struct Window {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm_base = nullptr;
  wl_surface* surface = nullptr;
  wl_buffer* buffer = nullptr;
  bool shown = false;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
  auto* w = static_cast<Window*>(data);
  const std::string_view iface(interface);
  if (iface == wl_compositor_interface.name)
    w->compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  else if (iface == wl_shm_interface.name)
    w->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  else if (iface == xdg_wm_base_interface.name)
    w->wm_base =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {on_global, on_global_remove};

void on_ping(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBase = {on_ping};

wl_buffer* blank_buffer(wl_shm* shm, int width, int height) {
  const int stride = width * 4, size = stride * height;
  const int fd = memfd_create("watcher-test-window", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) != 0) return nullptr;
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

void on_configure(void* data, xdg_surface* surface, std::uint32_t serial) {
  auto* w = static_cast<Window*>(data);
  xdg_surface_ack_configure(surface, serial);
  if (w->buffer == nullptr) w->buffer = blank_buffer(w->shm, 64, 64);
  wl_surface_attach(w->surface, w->buffer, 0, 0);
  wl_surface_commit(w->surface);
  if (!w->shown) {
    w->shown = true;
    std::puts("ready");
    std::fflush(stdout);
  }
}
const xdg_surface_listener kSurface = {on_configure};

void on_toplevel_configure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void on_close(void*, xdg_toplevel*) {}
void on_bounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void on_capabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevel = {on_toplevel_configure, on_close, on_bounds,
                                         on_capabilities};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <title> <app-id>\n", argv[0]);
    return 2;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot connect to the compositor\n");
    return 1;
  }
  Window w;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &w);
  wl_display_roundtrip(display);
  if (w.compositor == nullptr || w.shm == nullptr || w.wm_base == nullptr) {
    std::fprintf(stderr, "the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
    return 1;
  }
  xdg_wm_base_add_listener(w.wm_base, &kWmBase, &w);
  w.surface = wl_compositor_create_surface(w.compositor);
  xdg_surface* surface = xdg_wm_base_get_xdg_surface(w.wm_base, w.surface);
  xdg_surface_add_listener(surface, &kSurface, &w);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(surface);
  xdg_toplevel_add_listener(toplevel, &kToplevel, &w);
  xdg_toplevel_set_title(toplevel, argv[1]);
  xdg_toplevel_set_app_id(toplevel, argv[2]);
  wl_surface_commit(w.surface);
  while (wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
