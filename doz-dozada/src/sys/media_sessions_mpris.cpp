// Media sessions as MPRIS players on the session bus, over a private GDBus connection
// whose signals are dispatched by a main context of the owning thread.
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "sys/media_sessions.hpp"

namespace doz::dozada::win {
namespace {

constexpr const char* kPlayerPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerIface = "org.mpris.MediaPlayer2.Player";
// The limit applies to one blocking call, not to a whole method. current_session() makes one call
// for the names and up to two per player, so three silent players can hold it for about 2 + 3 * 4
// = 14 seconds.
constexpr int kCallTimeoutMs = 2000;

// Owns one reference to a GVariant, or none. The constructor takes over a reference the caller
// already holds and adds none, so a borrowed pointer must not be wrapped. Declaring the moves
// removes the copies, which keeps the unref count at one.
struct VariantPtr {
    GVariant* v = nullptr;
    VariantPtr() = default;
    explicit VariantPtr(GVariant* p) : v(p) {}
    VariantPtr(VariantPtr&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
    VariantPtr& operator=(VariantPtr&& o) noexcept {
        if (this != &o) {
            if (v)
                g_variant_unref(v);
            v = std::exchange(o.v, nullptr);
        }
        return *this;
    }
    ~VariantPtr() {
        if (v)
            g_variant_unref(v);
    }
    explicit operator bool() const { return v != nullptr; }
};

// Takes over `e` and frees it, so the caller must not use it afterwards; the text is copied out
// first. Null is accepted.
std::string error_text(GError* e) {
    std::string s = e && e->message ? e->message : "unknown error";
    if (e)
        g_error_free(e);
    return s;
}

// The text is copied, so the result outlives `v`. Null or another type gives nullopt, which lets
// callers pass the result of lookup() straight in without a check of their own.
std::optional<std::string> string_of(GVariant* v) {
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING))
        return g_variant_get_string(v, nullptr);
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
        return g_variant_get_string(v, nullptr);
    return std::nullopt;
}

std::optional<bool> bool_of(GVariant* v) {
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN))
        return g_variant_get_boolean(v);
    return std::nullopt;
}

// Microseconds as int64 or uint64 (players differ), or a double.
std::optional<double> micros_of(GVariant* v) {
    if (!v)
        return std::nullopt;
    // 215000000 microseconds become 215.0 seconds.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64))
        return static_cast<double>(g_variant_get_int64(v)) / 1e6;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64))
        return static_cast<double>(g_variant_get_uint64(v)) / 1e6;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32))
        return static_cast<double>(g_variant_get_int32(v)) / 1e6;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE))
        return g_variant_get_double(v) / 1e6;
    return std::nullopt;
}

// Takes a plain string as well as the usual array of strings. ["A", "B"] becomes "A, B"; null or
// another type gives an empty string.
std::string artists_of(GVariant* v) {
    if (!v)
        return {};
    if (auto s = string_of(v))
        return *s;
    if (!g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY))
        return {};
    gsize n = 0;
    const gchar** items = g_variant_get_strv(v, &n);
    std::string out;
    for (gsize i = 0; i < n; ++i) {
        if (!out.empty())
            out += ", ";
        out += items[i];
    }
    // Only the array was allocated; the strings in it still belong to `v`.
    g_free(items);
    return out;
}

// Looks a key up in an a{sv} dictionary; the result is owned by the caller.
VariantPtr lookup(GVariant* dict, const char* key) {
    if (!dict)
        return {};
    // The dictionary's values are boxed variants; this call returns the unboxed content, so
    // callers can test for the real type directly. A missing key gives an empty VariantPtr.
    return VariantPtr(g_variant_lookup_value(dict, key, nullptr));
}

// Queries are blocking calls on conn_, while change signals wait in ctx_ until take_changed() or
// the destructor runs it. A signal carries no data onwards: it sets changed_, and the caller is
// expected to fetch the new state with read().
class MprisSessions final : public MediaSessions {
  public:
    static Result<std::unique_ptr<MediaSessions>> connect() {
        GMainContext* ctx = g_main_context_new();
        // GDBus delivers a signal to the context that was the thread's default when it was
        // subscribed, so ctx_ has to be in place before follow(). It stays pushed until the
        // destructor pops it, so the object must be destroyed on this same thread, after any
        // context pushed later has been popped.
        g_main_context_push_thread_default(ctx);
        GError* err = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        GDBusConnection* conn = nullptr;
        if (address) {
            conn = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &err);
            g_free(address);
        }
        // Covers both failures: without an address no connection is tried, and `err` holds the
        // reason in either case. The context is popped and released here because no object exists
        // yet to do it.
        if (!conn) {
            g_main_context_pop_thread_default(ctx);
            g_main_context_unref(ctx);
            return fail(ErrorKind::os, error_text(err));
        }
        // With this on, GDBus would end the process when the bus goes away.
        g_dbus_connection_set_exit_on_close(conn, FALSE);
        return std::unique_ptr<MediaSessions>(new MprisSessions(ctx, conn));
    }

    ~MprisSessions() override {
        // The subscriptions hold the address of changed_, so they end first. The context is then
        // run until idle to let leftover callbacks finish while the object still exists, and only
        // after that is it popped and released.
        unfollow();
        g_dbus_connection_close_sync(conn_, nullptr, nullptr);
        g_object_unref(conn_);
        while (g_main_context_iteration(ctx_, FALSE)) {
        }
        g_main_context_pop_thread_default(ctx_);
        g_main_context_unref(ctx_);
    }

    std::optional<MediaSessionId> current_session() override {
        VariantPtr names(call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "ListNames", nullptr, "(as)"));
        if (!names)
            return std::nullopt;
        std::vector<std::string> players;
        GVariantIter* it = nullptr;
        g_variant_get(names.v, "(as)", &it);
        const gchar* name = nullptr;
        // The "&s" strings are borrowed from `names`, so the matches are copied. The prefix test
        // also drops the unique names such as ":1.5" that the bus lists.
        while (g_variant_iter_next(it, "&s", &name))
            if (g_str_has_prefix(name, kPlayerPrefix))
                players.emplace_back(name);
        g_variant_iter_free(it);
        // The bus promises no order; sorting keeps the choice steady from call to call. With
        // players "a" paused and "b" playing the result is "b"; with both paused it is "a".
        std::sort(players.begin(), players.end());
        std::optional<MediaSessionId> first;
        for (const auto& p : players) {
            auto owner = owner_of(p);
            // The player may have left the bus since the names were listed.
            if (!owner)
                continue;
            MediaSessionId id{p, *owner};
            if (!first)
                first = id;
            VariantPtr status(get_property(p, "PlaybackStatus"));
            // An unreadable status is nullopt, which never equals "Playing"; such a player can
            // still be returned as the first one.
            if (string_of(status.v) == "Playing")
                return id;
        }
        return first;
    }

    // Both subscriptions match the owner's connection, not the published name. If another process
    // takes over the name, its signals do not arrive here until the caller follows the new id.
    bool follow(const MediaSessionId& id) override {
        unfollow();
        followed_ = id;
        // Properties cover metadata and playback; Seeked covers jumps of the timeline.
        props_sub_ = g_dbus_connection_signal_subscribe(
            conn_, id.owner.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
            kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &changed_, nullptr);
        seek_sub_ = g_dbus_connection_signal_subscribe(
            conn_, id.owner.c_str(), kPlayerIface, "Seeked", kObjectPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &changed_, nullptr);
        return props_sub_ != 0 && seek_sub_ != 0;
    }

    // An id of 0 means no subscription, so this can be called with nothing followed, as follow()
    // does the first time.
    void unfollow() override {
        if (props_sub_)
            g_dbus_connection_signal_unsubscribe(conn_, props_sub_);
        if (seek_sub_)
            g_dbus_connection_signal_unsubscribe(conn_, seek_sub_);
        props_sub_ = seek_sub_ = 0;
        followed_.reset();
    }

    std::optional<MediaReading> read(const MediaSessionId& id) override {
        // One GetAll call gives metadata and playback state from the same moment. The floating
        // argument tuple is consumed by the call.
        VariantPtr all(call(id.owner.c_str(), kObjectPath, "org.freedesktop.DBus.Properties",
                            "GetAll", g_variant_new("(s)", kPlayerIface), "(a{sv})"));
        if (!all)
            return std::nullopt;
        VariantPtr dict(g_variant_get_child_value(all.v, 0));
        VariantPtr meta = lookup(dict.v, "Metadata");
        // A player without a track may publish an empty dictionary, which counts as no reading at
        // all.
        if (!meta || !g_variant_is_of_type(meta.v, G_VARIANT_TYPE_VARDICT) ||
            g_variant_n_children(meta.v) == 0)
            return std::nullopt;

        MediaReading r;
        // The temporary from lookup() lives to the end of the full expression, long enough for
        // string_of() to copy the text.
        r.title = string_of(lookup(meta.v, "xesam:title").v).value_or("");
        r.artist = artists_of(lookup(meta.v, "xesam:artist").v);
        r.album = string_of(lookup(meta.v, "xesam:album").v).value_or("");
        r.art_url = string_of(lookup(meta.v, "mpris:artUrl").v);

        if (auto status = string_of(lookup(dict.v, "PlaybackStatus").v)) {
            MediaPlayback p;
            p.playing = *status == "Playing";
            VariantPtr rate = lookup(dict.v, "Rate");
            if (rate && g_variant_is_of_type(rate.v, G_VARIANT_TYPE_DOUBLE))
                p.rate = g_variant_get_double(rate.v);
            p.can_prev = bool_of(lookup(dict.v, "CanGoPrevious").v);
            p.can_next = bool_of(lookup(dict.v, "CanGoNext").v);
            auto can_play = bool_of(lookup(dict.v, "CanPlay").v);
            auto can_pause = bool_of(lookup(dict.v, "CanPause").v);
            // With both properties missing the answer stays unknown (nullopt). Otherwise one true
            // is enough: CanPlay false and CanPause true gives true, CanPlay false alone gives
            // false.
            if (can_play || can_pause)
                p.can_toggle = can_play.value_or(false) || can_pause.value_or(false);
            r.playback = p;
        }
        r.duration_secs = micros_of(lookup(meta.v, "mpris:length").v);
        VariantPtr pos = lookup(dict.v, "Position");
        // Asks for the position separately when the GetAll reply leaves it out; if that fails too,
        // position_secs stays nullopt.
        if (!pos)
            pos = VariantPtr(get_property(id.owner, "Position"));
        r.position_secs = micros_of(pos.v);
        return r;
    }

    Status control(const MediaSessionId& id, MediaControl what) override {
        const char* method = what == MediaControl::previous ? "Previous"
                             : what == MediaControl::next   ? "Next"
                                                            : "PlayPause";
        GError* err = nullptr;
        // Does not go through call(), which drops the error, because the caller is given the
        // system's message here.
        GVariant* r = g_dbus_connection_call_sync(
            conn_, id.owner.c_str(), kObjectPath, kPlayerIface, method, nullptr, nullptr,
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
        if (!r)
            return fail(ErrorKind::os, error_text(err));
        g_variant_unref(r);
        return {};
    }

    bool take_changed() override {
        // FALSE means do not wait: the loop runs what is ready and ends. Reading and clearing the
        // flag is one step, so several signals since the last call count as one change.
        while (g_main_context_iteration(ctx_, FALSE)) {
        }
        return changed_.exchange(false);
    }

  private:
    MprisSessions(GMainContext* ctx, GDBusConnection* conn) : ctx_(ctx), conn_(conn) {}

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant*, gpointer flag) {
        static_cast<std::atomic<bool>*>(flag)->store(true);
    }

    // Returns a reference the caller owns, or null on an error, a timeout or a reply whose type is
    // not `reply_type`. The callers rely on that type check when they unpack the reply without
    // testing it.
    GVariant* call(const char* dest, const char* path, const char* iface, const char* method,
                   GVariant* args, const char* reply_type) {
        GVariant* r = g_dbus_connection_call_sync(
            conn_, dest, path, iface, method, args, G_VARIANT_TYPE(reply_type),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
        return r;
    }

    std::optional<std::string> owner_of(const std::string& name) {
        VariantPtr r(call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetNameOwner", g_variant_new("(s)", name.c_str()), "(s)"));
        if (!r)
            return std::nullopt;
        const gchar* owner = nullptr;
        g_variant_get(r.v, "(&s)", &owner);
        // The text is borrowed from the reply, so it is copied before `r` releases it.
        return std::string(owner);
    }

    // One property of the player interface; the caller owns the result.
    GVariant* get_property(const std::string& dest, const char* prop) {
        VariantPtr r(call(dest.c_str(), kObjectPath, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", kPlayerIface, prop), "(v)"));
        if (!r)
            return nullptr;
        GVariant* inner = nullptr;
        // Unboxes the value with a reference of its own, so it survives the release of the reply.
        g_variant_get(r.v, "(v)", &inner);
        return inner;
    }

    GMainContext* ctx_;
    GDBusConnection* conn_;
    std::atomic<bool> changed_{false};
    std::optional<MediaSessionId> followed_;
    guint props_sub_ = 0;
    guint seek_sub_ = 0;
};

}  // namespace

Result<std::unique_ptr<MediaSessions>> connect_media_sessions() {
    return MprisSessions::connect();
}

}  // namespace doz::dozada::win
