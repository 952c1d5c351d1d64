#pragma once
// A private desktop for tests that open things: XDG folders below one root with the
// environment pointed at them, and a recorder registered as the default application that
// writes down every launch. GIO reads the XDG variables once, so a test program sets the
// folders up before its first test.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dtest/xsession.hpp"

namespace dtest {

// The lines of a text file; none when it is missing.
inline std::vector<std::string> lines_of(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Makes `root`/home, cfg, data, cache, run (private to us) and the `more` folders, and
// points HOME, the XDG user folders and XDG_RUNTIME_DIR there, with /usr/share as the
// only system data folder; no desktop is named and no display is set.
inline void use_private_xdg(const std::filesystem::path& root,
                            std::initializer_list<const char*> more = {}) {
    namespace fs = std::filesystem;
    for (const char* d : {"home", "cfg", "data", "cache", "run"})
        fs::create_directories(root / d);
    for (const char* d : more)
        fs::create_directories(root / d);
    chmod((root / "run").c_str(), 0700);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("DISPLAY");
}

// Quits any Thunar the tests opened, stops the session bus `bus_pid` (when started) and
// then the display.
inline void stop_thunar_bus_and_display(std::unique_ptr<XSession>& x, int bus_pid) {
    if (!x)
        return;
    x->run({"Thunar", "--quit"});
    if (bus_pid > 0) {
        kill_child(bus_pid);
        wait_child(bus_pid, kWaitMs);
    }
    x.reset();
}

// Writes `root`/record.sh, which appends its arguments joined by tabs as one line to
// `log`, and registers it as recorder.desktop, the default application of `mime_types`
// (in the folders of use_private_xdg). Returns the script, for other entries to run.
inline std::filesystem::path install_recorder(const std::filesystem::path& root,
                                              const std::filesystem::path& log,
                                              std::initializer_list<std::string_view> mime_types) {
    namespace fs = std::filesystem;
    auto write = [](const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    };
    const fs::path rec = root / "record.sh";
    write(rec, "#!/bin/sh\n( IFS=\"\t\"; printf \"%s\\n\" \"$*\" ) >> " + log.string() + "\n");
    chmod(rec.c_str(), 0755);
    std::string types, defaults;
    for (std::string_view t : mime_types) {
        types += std::string(t) + ";";
        defaults += std::string(t) + "=recorder.desktop\n";
    }
    write(root / "data/applications/recorder.desktop",
          "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + rec.string() +
              " %U\nMimeType=" + types + "\nNoDisplay=true\n");
    write(root / "cfg/mimeapps.list", "[Default Applications]\n" + defaults);
    return rec;
}

}  // namespace dtest
