/*
 * Carries what the background workers have sent into the state the GUI draws, without ever waiting
 * for a value. Each drain step skips a worker or receiver that is absent, folds what arrived into
 * the app's own fields and asks for a redraw when something came or changed. The free functions
 * hold the rules those steps apply: card order and expiry, inbox keys, fallback titles and the
 * dispatch result text.
 */
#include "app/drains.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>

#include "api/routes.hpp"
#include "app/dozada_app.hpp"
#include "app/island_passes.hpp"
#include "app/trust_status.hpp"
#include "log.hpp"
#include "whole_secs.hpp"

namespace doz::dozada {

namespace {

// An empty string counts as blank, since all_of is true on an empty range. The cast matters
// because isspace is undefined for negative values, which the bytes of UTF-8 text can have where
// char is signed.
bool blank_only(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// Drains a receiver without waiting: `take` gets each value.
template <class T, class F>
void drain(Receiver<T>& rx, F&& take) {
    // Runs until a receive yields nothing, whether the channel is empty or disconnected. `take`
    // must not reset the receiver being drained, as `rx` still refers to it on the next round.
    for (;;) {
        Received<T> r = rx.try_recv();
        if (!r)
            return;
        take(std::move(*r.value));
    }
}

// A listener's state reaches its status record only when it differs.
void copy_state(Inbox& inbox, InboxSource source, const SourceState& state) {
    // A source without a status record is skipped.
    const InboxSourceStatus* st = inbox.status_of(source);
    if (st && !(st->state == state))
        set_source_status(inbox, source, state);
}

}  // namespace

bool push_card_front(std::vector<PushCard>& cards, PushCard card) {
    // The erase comes before the insert, or it would remove the new card as well. It also has to
    // read card.id before the card is moved from.
    bool was_new = std::erase_if(cards, [&](const PushCard& c) { return c.id == card.id; }) == 0;
    cards.insert(cards.begin(), std::move(card));
    // The new card sits at index 0, so a seventeenth card pushes out the one at the back.
    if (cards.size() > kMaxPushCards)
        cards.resize(kMaxPushCards);
    return was_new;
}

bool card_expired(const PushCard& card, uint64_t unix_secs) {
    // The sum is tested by subtraction first, because a huge ttl_secs would wrap it to a small
    // number and expire the card at once. With created_at 100 and ttl_secs 60 the end is 160: the
    // card lives at 159 and is gone at 160.
    uint64_t end = card.created_at > std::numeric_limits<uint64_t>::max() - card.ttl_secs
                       ? std::numeric_limits<uint64_t>::max()
                       : card.created_at + card.ttl_secs;
    return end <= unix_secs;
}

bool remove_expired_cards(std::vector<PushCard>& cards, uint64_t unix_secs) {
    // Every card is tested, since each has its own lifetime and the list is not ordered by expiry.
    return std::erase_if(cards, [&](const PushCard& c) { return card_expired(c, unix_secs); }) > 0;
}

std::string flash_key(std::string_view source_key, uint64_t unix_secs) {
    // Integer division makes fixed three-second buckets: seconds 9, 10 and 11 all give 3, while 12
    // gives 4. Two flashes one second apart can therefore still get different keys.
    return fmt::format("flash-{}-{}", source_key, unix_secs / 3);
}

std::string toast_title(std::string_view title, bool as_qq, std::string_view app_name) {
    // A title with any visible character is returned unchanged, including the spaces around it.
    if (!blank_only(title))
        return std::string(title);
    return as_qq ? std::string("QQ 新消息") : fmt::format("{} 通知", app_name);
}

std::string mail_title(std::string_view subject) {
    return blank_only(subject) ? std::string("新邮件") : std::string(subject);
}

std::string dispatch_result_text(bool delivered, const std::vector<std::string>& channels,
                                 std::string_view error) {
    // The error is used only on failure and the channels only on success. Channels "a" and "b"
    // give "已推送：a、b".
    if (!delivered)
        return fmt::format("推送失败：{}", error);
    return fmt::format("已推送：{}", fmt::join(channels, "、"));
}

// The trust texts are set after the organizer's status, so they are the later of the two when both
// come in one call.
void DozadaApp::drain_worker_channels() {
    drain_api();
    drain_media();
    drain_library();
    drain_organizer();
    drain_apps();
    poll_quick_search();
    drain_inbox();
    drain_dispatch();
    drain_trust_statuses();
}

void DozadaApp::drain_trust_statuses() {
    std::vector<std::string> texts = take_trust_statuses();
    if (texts.empty())
        return;
    // All texts taken together go into one status line, as separate calls would each set the
    // status anew.
    set_status(fmt::format("{}", fmt::join(texts, "；")));
    port().request_redraw_after(0);
}

void DozadaApp::poll_quick_search() {
    island_poll_search(search, port_, now());
}

void DozadaApp::drain_api() {
    bool changed = false;
    if (workers.api) {
        drain(workers.api->events, [&](ApiEvent ev) {
            if (auto* push = std::get_if<ApiPush>(&ev)) {
                // Only an id that was not in the list starts the pulse. The version below rises
                // for a replaced card too, because its content may differ.
                if (push_card_front(live.push_cards, std::move(push->card)))
                    live.pulse_started_at = now();
                ++live.push_cards_version;
                changed = true;
            } else if (auto* rm = std::get_if<ApiRemove>(&ev)) {
                // The removal stands left of the ||, so it still runs when `changed` is already
                // true.
                changed =
                    remove_push_card(live.push_cards, live.push_cards_version, rm->id) || changed;
            }
        });
    }
    // Expiry runs even without an API worker, and after the events, so a card that arrives already
    // expired is removed in the same call.
    const uint64_t t = unix_secs(wall_now());
    if (remove_expired_cards(live.push_cards, t)) {
        ++live.push_cards_version;
        if (workers.api && workers.api->shared) {
            // The API's own list is swept with the same `t`, so both lists are judged by one
            // moment. The lock is taken only when a card here has expired.
            std::lock_guard lock(workers.api->shared->cards_mu);
            remove_expired_cards(workers.api->shared->cards, t);
        }
        changed = true;
    }
    // Clearing the stamp ends the pulse's fast frames in the redraw schedule. The one redraw here
    // also covers any card change.
    if (live.pulse_started_at && now() - *live.pulse_started_at > kPulseLifetime) {
        live.pulse_started_at.reset();
        redraw();
    } else if (changed) {
        redraw();
    }
}

void DozadaApp::drain_media() {
    if (!workers.media)
        return;
    bool any = false;
    // Only the newest reading of a drain counts; nullopt inside: no session.
    std::optional<std::optional<MediaState>> latest;
    drain(workers.media->rx, [&](MediaUpdate update) {
        any = true;
        if (auto* off = std::get_if<MediaUnavailable>(&update))
            ::dozada::dozada_log(fmt::format("media: {}", off->text));
        else if (auto* s = std::get_if<MediaSessionUpdate>(&update))
            latest.emplace(std::move(s->state));
        else
            latest.emplace(std::nullopt);
    });
    if (latest) {
        const std::optional<MediaState>& state = *latest;
        // A texture is uploaded only when none is held or the cover's hash differs, so repeated
        // readings with the same cover cost no upload. The stored id outlives a reset cover, which
        // is why the texture itself is checked too.
        if (!state || !state->cover) {
            live.media_cover.reset();
        } else if (!live.media_cover || live.media_cover_id != state->cover->hash) {
            const MediaCover& c = *state->cover;
            live.media_cover =
                port_.upload_texture(fmt::format("media-cover-{}", c.hash),
                                     static_cast<int>(c.width), static_cast<int>(c.height), c.rgba);
            live.media_cover_id = c.hash;
        }
        // The move comes last because `state` and the cover reference above point into `latest`.
        live.now_playing = std::move(*latest);
        live.media_updated_at = now();
    }
    if (any)
        redraw();
}

void DozadaApp::drain_library() {
    if (!workers.library_rx)
        return;
    std::optional<LibrarySnapshot> last;
    drain(*workers.library_rx, [&](LibrarySnapshot s) { last = s; });
    if (!last)
        return;
    // Compared before the assignment below, so equal counts cause no redraw.
    if (perf.library_counts != last)
        redraw();
    perf.library_counts = last;
}

void DozadaApp::drain_organizer() {
    if (!workers.organize_rx)
        return;
    std::optional<OrganizeOutcome> last;
    drain(*workers.organize_rx, [&](OrganizeOutcome o) { last = o; });
    // A job that ended without a word keeps its receiver until the next job replaces it.
    if (!last)
        return;
    // One outcome ends the job. `last` is a separate object, so it stays valid after the receiver
    // is gone.
    workers.organize_rx.reset();
    set_status(organize_status_text(*last));
    redraw();
}

void DozadaApp::drain_apps() {
    if (!workers.apps_rx)
        return;
    bool any = false;
    drain(*workers.apps_rx, [&](std::vector<AppEntry> list) {
        // Each list replaces the one before, so the last one received stands.
        search.apps = std::move(list);
        any = true;
    });
    if (any)
        redraw();
}

void DozadaApp::drain_inbox() {
    // Comparing the revision at the end lets one redraw serve all the listeners and their state
    // changes.
    const uint64_t revision_before = messages.inbox.revision;
    if (workers.inbox_listeners.taskbar) {
        drain(workers.inbox_listeners.taskbar->receiver, [&](InboxEvent::Flash f) {
            // The bucket is taken from the time of draining, not from the flash itself.
            std::string key = flash_key(inbox_source_key(f.source), unix_secs(wall_now()));
            inbox_add(messages.inbox, f.source, "", "有新消息", "", key);
        });
    }
    if (auto& n = workers.inbox_listeners.notification) {
        drain(n->receiver, [&](InboxEvent::Toast t) {
            // A QQ toast is filed under QQ only while that source is enabled in the listener;
            // otherwise it goes to the system source and gets that kind of fallback title.
            bool as_qq = t.is_qq && n->qq_flag;
            InboxSource source = as_qq ? InboxSource::qq : InboxSource::system;
            std::string key = fmt::format("toast-{}-{}", t.app_id, t.notification_id);
            inbox_add(messages.inbox, source, t.app_name, toast_title(t.title, as_qq, t.app_name),
                      t.body, key);
        });
        if (n->toast_state) {
            SourceState state = n->toast_state->get();
            // One toast listener can serve two sources, so its state is copied to each one that is
            // enabled.
            if (n->qq_flag)
                copy_state(messages.inbox, InboxSource::qq, state);
            if (n->system_flag)
                copy_state(messages.inbox, InboxSource::system, state);
        }
    }
    if (auto& m = workers.inbox_listeners.mail) {
        drain(m->receiver, [&](InboxEvent::Mail mail) {
            inbox_add(messages.inbox, InboxSource::mail, "", mail_title(mail.subject), mail.from,
                      fmt::format("mail-{}", mail.uid));
        });
        if (m->mail_state)
            copy_state(messages.inbox, InboxSource::mail, m->mail_state->get());
    }
    if (messages.inbox.revision != revision_before)
        redraw();
}

void DozadaApp::drain_dispatch() {
    if (!dispatch.rx)
        return;
    // A single receive is enough, because the receiver is dropped after its first outcome. While
    // the channel is merely empty, it is kept for a later call.
    Received<DispatchOutcome> r = dispatch.rx->try_recv();
    if (r) {
        const DispatchOutcome& o = *r.value;
        dispatch.result = dispatch_result_text(o.delivered, o.channels, o.error);
        dispatch.result_at = now();
        dispatch.rx.reset();
        redraw();
    } else if (r.status == RecvStatus::disconnected) {
        // The sender went away without an outcome: the receiver is dropped and the earlier result
        // text stays.
        dispatch.rx.reset();
    }
}

}  // namespace doz::dozada
