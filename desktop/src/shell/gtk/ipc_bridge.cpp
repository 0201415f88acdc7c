#include "shell/gtk/ipc_bridge.hpp"

#include <sodium.h>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_loop.hpp"

namespace zuvavir::desktop {

extern const std::string_view bridge_script_source;

namespace {

using nlohmann::json;

constexpr int max_message_depth = 128;

struct BridgeCall {
  std::string cmd;
  json args;
};

std::optional<json> parse_message(const char* text) {
  try {
    return json::parse(text, [](int depth, json::parse_event_t, json&) {
      if (depth > max_message_depth) throw std::runtime_error("too deep");
      return true;
    });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool key_matches(const json& message, const std::string& key) {
  const auto it = message.find("key");
  if (it == message.end() || !it->is_string()) return false;
  const auto& given = it->get_ref<const std::string&>();
  return given.size() == key.size() && sodium_memcmp(given.data(), key.data(), key.size()) == 0;
}

// Held until the page's promise is settled, on the main loop only.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::atomic<bool> answered{false};

  // The last holder may be a pool thread; WebKit objects are released on the loop.
  ~PendingReply() {
    post_to_main_loop([reply = reply, js = js] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }
};

std::string envelope_text(const Answer& answer) {
  json envelope = answer ? json{{"ok", true}, {"value", *answer}} : json{{"ok", false}, {"error", answer.error()}};
  return envelope.dump(-1, ' ', false, json::error_handler_t::replace);
}

void settle(const std::shared_ptr<PendingReply>& pending, const Answer& answer) {
  const std::string text = envelope_text(answer);
  GObjectPtr<JSCValue> value(jsc_value_new_from_json(pending->js, text.c_str()));
  if (value) {
    webkit_script_message_reply_return_value(pending->reply, value.get());
  } else {
    webkit_script_message_reply_return_error_message(pending->reply, "the answer could not be delivered");
  }
}

Reply make_reply(std::shared_ptr<PendingReply> pending) {
  return [pending = std::move(pending)](Answer answer) {
    if (pending->answered.exchange(true)) return;  // exactly one answer reaches the page
    post_to_main_loop([pending, answer = std::move(answer)] { settle(pending, answer); });
  };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* host = static_cast<BridgeHost*>(data);
  // Anything without this launch's key is dropped unanswered (the page sees undefined).
  if (!jsc_value_is_object(value)) return FALSE;
  GCharPtr text(jsc_value_to_json(value, 0));
  if (!text) return FALSE;
  auto message = parse_message(text.get());
  if (!message || !message->is_object() || !key_matches(*message, host->key)) return FALSE;

  auto pending = std::make_shared<PendingReply>(
      webkit_script_message_reply_ref(reply),
      static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value))));
  Reply answer = make_reply(pending);

  const auto cmd = message->find("cmd");
  if (cmd == message->end() || !cmd->is_string()) {
    answer(std::unexpected(std::string("invalid message: no command name")));
    return TRUE;
  }
  const std::string name = cmd->get<std::string>();
  json args = json::object();
  if (const auto it = message->find("args"); it != message->end() && !it->is_null()) args = std::move(*it);

  try {
    if (!(*host->handler)(*host->states, name, args, answer)) {
      answer(std::unexpected("Command " + name + " not found"));
    }
  } catch (const std::exception&) {
    answer(std::unexpected("command " + name + " failed"));
  }
  return TRUE;
}

}  // namespace

std::string bridge_script_with_key(const std::string& key) {
  std::string script(bridge_script_source);
  if (const auto at = script.find(invoke_key_placeholder); at != std::string::npos) {
    script.replace(at, invoke_key_placeholder.size(), key);
  }
  return script;
}

void install_ipc_bridge(WebKitUserContentManager* manager, BridgeHost* host) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge_channel, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + bridge_channel;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), host);

  std::string source = bridge_script_with_key(host->key);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  sodium_memzero(source.data(), source.size());
}

}  // namespace zuvavir::desktop
