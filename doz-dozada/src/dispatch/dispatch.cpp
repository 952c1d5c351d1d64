/*
 * Pushes one reminder through each enabled channel in turn, the robot first and then mail, and
 * folds the results into a single outcome. A failing channel leaves an error text and does not
 * stop the other. start_dispatch moves its arguments into a new thread, where dispatch_worker runs
 * the blocking work and sends the outcome back.
 */
#include "dispatch/dispatch.hpp"

#include <fmt/format.h>

#include "dispatch/smtp.hpp"
#include "dispatch/webhook.hpp"
#include "doz/thread.hpp"
#include "doz/utf8.hpp"
#include "settings/credentials.hpp"

namespace doz::dozada {

DispatchOutcome dispatch_reminder(const DozadaConfig& settings, const std::string& text) {
    const DispatchCfg& d = settings.dispatch;
    if (!d.wecom && !d.mail)
        return DispatchOutcome::failed("未启用任何推送渠道");
    std::vector<std::string> delivered;
    std::vector<std::string> errors;

    if (d.wecom) {
        std::optional<std::string> key = read_credential("wecom_key");
        // This is a view into key, which has to outlive its use in building the URL.
        std::string_view trimmed = key ? trim_white_space(*key) : std::string_view();
        Result<std::string> url = webhook_url(trimmed);
        // Tested ahead of the URL result, so a missing or blank key gets its own message whatever
        // webhook_url made of it.
        if (trimmed.empty()) {
            errors.push_back("企业微信：未保存 Webhook Key");
        } else if (!url) {
            errors.push_back(fmt::format("企业微信：{}", url.error().text()));
        } else if (auto sent = post_json(*url, webhook_text_body(text)); sent) {
            delivered.push_back("企业微信");
        } else {
            errors.push_back(fmt::format("企业微信：{}", sent.error().text()));
        }
    }

    if (d.mail) {
        std::optional<std::string> password = read_credential("mail_password");
        // The second credential is tried only when the first is absent; one that is stored but
        // empty does not fall back and ends in the error below.
        if (!password)
            password = read_credential("imap_password");
        const std::string& user = settings.mail.user;
        if (is_blank(user) || !password || password->empty()) {
            errors.push_back("邮箱：未配置账号或授权码");
        } else if (auto sent = send_reminder_mail(settings.mail, user, *password, text); sent) {
            delivered.push_back("邮箱");
        } else {
            errors.push_back(fmt::format("邮箱：{}", sent.error().text()));
        }
    }

    // One success is enough: if the robot fails and the mail goes out, the outcome is delivered
    // with only the mail listed, and the collected error texts are not passed on.
    if (!delivered.empty())
        return DispatchOutcome::ok(std::move(delivered));
    std::string joined;
    for (const std::string& e : errors) {
        if (!joined.empty())
            joined += "；";
        joined += e;
    }
    return DispatchOutcome::failed(std::move(joined));
}

void dispatch_worker(Sender<DispatchOutcome> tx, DozadaConfig settings, std::string text) {
    tx.send(dispatch_reminder(settings, text));
}

Status start_dispatch(Sender<DispatchOutcome> tx, DozadaConfig settings, std::string text) {
    return spawn_named(
        "", [tx = std::move(tx), settings = std::move(settings), text = std::move(text)]() mutable {
            dispatch_worker(std::move(tx), std::move(settings), std::move(text));
        });
}

}  // namespace doz::dozada
