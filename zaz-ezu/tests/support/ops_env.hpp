#pragma once
// The process-wide desktop folders of the operation tests: one home with its data,
// configuration and runtime folders under the temporary folder, set before the first
// desktop call (the desktop library reads them once per process), removed at exit.
// Each test adds its own data folder (LOCALAPPDATA) with OpsFolders.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dad/config.hpp"
#include "dad/organizer.hpp"
#include "dtest/temp_dir.hpp"
#include "dtest/text_file.hpp"
#include "model/item_model.hpp"
#include "options/box_options_store.hpp"

namespace doz::box::test {

struct OpsEnv {
    std::filesystem::path root;
    std::filesystem::path home;
    std::filesystem::path data_home;  // XDG_DATA_HOME: the trash and desktop entries
    std::filesystem::path config_home;
    std::filesystem::path runtime;  // the configuration locks

    std::filesystem::path trash_files() const { return data_home / "Trash" / "files"; }
    std::filesystem::path trash_info() const { return data_home / "Trash" / "info"; }
};

inline const OpsEnv& ops_env() {
    // Never destroyed: the exit handler below still needs the root after statics are gone.
    static const OpsEnv& env = *[] {
        namespace fs = std::filesystem;
        auto* owned = new OpsEnv;
        OpsEnv& e = *owned;
        e.root = fs::temp_directory_path() / ("box-ops-env-" + std::to_string(::getpid()));
        fs::remove_all(e.root);
        e.home = e.root / "home";
        e.data_home = e.home / ".local" / "share";
        e.config_home = e.home / ".config";
        e.runtime = e.root / "run";
        for (const auto& d : {e.data_home, e.config_home, e.runtime})
            fs::create_directories(d);
        fs::permissions(e.runtime, fs::perms::owner_all);
        ::setenv("HOME", e.home.c_str(), 1);
        ::setenv("USERPROFILE", e.home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", e.data_home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", e.config_home.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", e.runtime.c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ops_env().root, ec);
        });
        return owned;
    }();
    return env;
}

// A test's data folder, library and desktop, and a model over them.
struct OpsFolders {
    OpsFolders() {
        (void)ops_env();
        ::setenv("LOCALAPPDATA", (dir / "appdata").c_str(), 1);
        std::filesystem::create_directories(dir / "appdata" / "doz");
        std::filesystem::create_directories(lib);
        std::filesystem::create_directories(desk);
    }

    ItemModel model(dad::OrganizerConfig cfg = dad::OrganizerConfig::defaults()) const {
        cfg.normalize();
        return ItemModel(dad::Organizer{std::move(cfg), lib, desk, {}});
    }

    // The box as started: the file as it was loaded is also the options' base.
    ItemModel start(BoxOptionsBase& base) const {
        auto cfg = dad::OrganizerConfig::load();
        base.last = cfg;
        return model(cfg);
    }
    static void write_config(const dad::OrganizerConfig& c) { ASSERT_TRUE(c.save_locked()); }

    std::filesystem::path toml() const { return dir / "appdata" / "doz" / "organizer.toml"; }

    dtest::TempDir dir;
    std::filesystem::path lib = dir / "library";
    std::filesystem::path desk = dir / "Desktop";
};

// xfdesktop's settings channel with the icon `style` (0 hides the icons, 2 shows the
// desktop folder's files); `flat_icons_only` also drops the volume, home and trash icons
// and the backdrop image, so the icons sit in the top-left corner on a flat backdrop.
inline std::string xfdesktop_channel_xml(int style, bool flat_icons_only) {
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-desktop" version="1.0">
  <property name="desktop-icons" type="empty">
    <property name="style" type="int" value=")" +
                      std::to_string(style) + "\"/>\n";
    if (flat_icons_only)
        xml += R"(    <property name="file-icons" type="empty">
      <property name="show-filesystem" type="bool" value="false"/>
      <property name="show-home" type="bool" value="false"/>
      <property name="show-trash" type="bool" value="false"/>
      <property name="show-removable" type="bool" value="false"/>
    </property>
)";
    xml += "  </property>\n";
    if (flat_icons_only)
        xml += R"(  <property name="backdrop" type="empty">
    <property name="screen0" type="empty">
      <property name="monitorscreen" type="empty">
        <property name="workspace0" type="empty">
          <property name="image-style" type="int" value="0"/>
        </property>
      </property>
    </property>
  </property>
)";
    return xml + "</channel>\n";
}

}  // namespace doz::box::test
