// A stand-in Wayland compositor for the end-to-end tests, for the idle
// protocol no compositor packaged here offers yet: a seat and
// ext-idle-notify-v1, nothing else (no windows are listed). Lines on standard
// input: "idle" sends every notification "idled", "resume" sends "resumed";
// each is answered "done". Prints "ready" once listening.
//   watcher-test-compositor <socket name>   (in $XDG_RUNTIME_DIR)
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <wayland-server.h>

#include "ext-idle-notify-v1-server-protocol.h"

namespace {

std::vector<wl_resource*> notifications;

void destroy_request(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

void forget(wl_resource* resource) { std::erase(notifications, resource); }

const struct ext_idle_notification_v1_interface kNotification = {destroy_request};

void get_notification(wl_client* client, wl_resource* notifier, std::uint32_t id, std::uint32_t,
                      wl_resource*) {
  wl_resource* r = wl_resource_create(client, &ext_idle_notification_v1_interface,
                                      wl_resource_get_version(notifier), id);
  wl_resource_set_implementation(r, &kNotification, nullptr, forget);
  notifications.push_back(r);
}

const struct ext_idle_notifier_v1_interface kNotifier = {destroy_request, get_notification};

void bind_notifier(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource* r = wl_resource_create(client, &ext_idle_notifier_v1_interface, version, id);
  wl_resource_set_implementation(r, &kNotifier, nullptr, nullptr);
}

void release_seat(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
// The watcher only names the seat; it asks for no devices.
const struct wl_seat_interface kSeat = {nullptr, nullptr, nullptr, release_seat};

void bind_seat(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource* r = wl_resource_create(client, &wl_seat_interface, version, id);
  wl_resource_set_implementation(r, &kSeat, nullptr, nullptr);
  wl_seat_send_capabilities(r, 0);
}

int on_command(int fd, std::uint32_t, void* data) {
  static std::string pending;
  char buf[256];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) {
    wl_display_terminate(static_cast<wl_display*>(data));
    return 0;
  }
  pending.append(buf, static_cast<std::size_t>(n));
  for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
    const std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    for (wl_resource* r : notifications) {
      if (line == "idle") ext_idle_notification_v1_send_idled(r);
      if (line == "resume") ext_idle_notification_v1_send_resumed(r);
    }
    wl_display_flush_clients(static_cast<wl_display*>(data));
    std::puts("done");
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <socket name>\n", argv[0]);
    return 2;
  }
  wl_display* display = wl_display_create();
  if (display == nullptr || wl_display_add_socket(display, argv[1]) != 0) {
    std::fprintf(stderr, "cannot listen on %s\n", argv[1]);
    return 1;
  }
  wl_global_create(display, &wl_seat_interface, 1, nullptr, bind_seat);
  wl_global_create(display, &ext_idle_notifier_v1_interface, 1, nullptr, bind_notifier);
  wl_event_loop_add_fd(wl_display_get_event_loop(display), STDIN_FILENO, WL_EVENT_READABLE,
                       on_command, display);
  std::puts("ready");
  std::fflush(stdout);
  wl_display_run(display);
  wl_display_destroy_clients(display);
  wl_display_destroy(display);
  return 0;
}
