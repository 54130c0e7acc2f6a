#include "sidecars/watcher/platform/dbus/bus_address.hpp"

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace perlune::watcher::dbus {
namespace {

namespace fs = std::filesystem;

EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

struct RuntimeDir {
  fs::path dir = fs::temp_directory_path() / ("watcher-runtime-" + std::to_string(getpid()));
  int fd = -1;
  RuntimeDir() { fs::create_directories(dir); }
  ~RuntimeDir() {
    if (fd >= 0) close(fd);
    fs::remove_all(dir);
  }
  void add_bus_socket() {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir / "bus").string();
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
};

TEST(BusAddress, SessionBusFromTheEnvironmentOrTheRuntimeSocket) {
  RuntimeDir runtime;
  const std::string dir = runtime.dir.string();

  auto explicit_address = session_bus_address(
      env_of({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/x"}, {"XDG_RUNTIME_DIR", dir}}));
  ASSERT_TRUE(explicit_address.ok());
  EXPECT_EQ(*explicit_address, "unix:path=/tmp/x");

  // No socket yet, and never a bus started on our behalf.
  EXPECT_FALSE(session_bus_address(env_of({{"XDG_RUNTIME_DIR", dir}})).ok());
  EXPECT_FALSE(session_bus_address(env_of({})).ok());
  EXPECT_FALSE(session_bus_address(env_of({{"DBUS_SESSION_BUS_ADDRESS", ""}})).ok());

  // A plain file named "bus" is not a bus.
  { std::ofstream(runtime.dir / "bus") << "x"; }
  EXPECT_FALSE(session_bus_address(env_of({{"XDG_RUNTIME_DIR", dir}})).ok());
  fs::remove(runtime.dir / "bus");

  runtime.add_bus_socket();
  auto found = session_bus_address(env_of({{"XDG_RUNTIME_DIR", dir}}));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, "unix:path=" + dir + "/bus");
}

TEST(BusAddress, SystemBus) {
  EXPECT_EQ(system_bus_address(env_of({})), "unix:path=/run/dbus/system_bus_socket");
  EXPECT_EQ(system_bus_address(env_of({{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/s"}})),
            "unix:path=/s");
}

}  // namespace
}  // namespace perlune::watcher::dbus
