// Linked into every test executable: before any test runs, HOME, the XDG
// config and data homes and (unless the caller chose one) the data folder
// point into a fresh temporary folder, so no test reads or writes the user's own
// settings. The folder is removed when the test process ends.
//
// The runtime folder is one of the test's own too: the updater keeps its
// downloads there and every start clears what ended processes left, so test
// processes running side by side would otherwise clear each other's fixtures.
//
// Without a session bus address, libdbus "autolaunches" one the first time
// anything asks for the session bus (Qt's accessibility bridge does while the
// first widgets are built): it forks the running, multithreaded process and
// runs dbus-launch from the child. Under AddressSanitizer that child can spin
// for ever on an allocator lock another thread held at the fork, and the app
// waits on it with its window half built. So unless the caller gives one, the
// session bus is an address where no bus answers: a connection fails at once.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct Isolate {
    std::string root;
    Isolate() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tovra-test-home-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        root = tmpl;
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
        const std::string run = root + "/run";
        if (::mkdir(run.c_str(), 0700) == 0) setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        if (!std::getenv("TOVRA_DATA_DIR")) setenv("TOVRA_DATA_DIR", (root + "/data").c_str(), 1);
        // libdbus takes an empty address for none and autolaunches.
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); !bus || !*bus)
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root + "/no-session-bus").c_str(), 1);
    }
    ~Isolate() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
} isolate;

}  // namespace
