#include "shell/gtk/ipc_bridge.hpp"

#include <sodium.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include <zuvavir/core/secret_bytes.hpp>

#include "commands/call_message.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/script_garbage.hpp"
#include "shell/stack_scrub.hpp"

namespace zuvavir::desktop {

extern const std::string_view bridge_script_source;

namespace {

// Held until the page's promise is settled, on the main loop only.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::atomic<bool> answered{false};

  // The last holder may be a pool thread; WebKit objects are released on the
  // loop. The call's message is garbage by then: collected at once, its text
  // (a master password) goes back through the wiping free instead of waiting
  // for a collection that may never come.
  ~PendingReply() {
    post_to_main_loop([reply = reply, js = js] {
      webkit_script_message_reply_unref(reply);
      collect_script_garbage(js);
      g_object_unref(js);
    });
  }
};

void wipe_c_string(char* text) noexcept {
  if (text != nullptr) core::secure_wipe(std::span(reinterpret_cast<std::uint8_t*>(text), std::strlen(text)));
}

// The envelope goes back as its JSON text, which the page's script parses,
// in the reply's message text: the engine copies that as plain text. A script
// value would be serialized in whatever context the engine holds by then; after
// a call longer than the engine keeps an idle context, that is a newer one, and
// the answer's string left a freed entry in its atom table, which crashed the
// program when the engine ended that context.
void settle(const std::shared_ptr<PendingReply>& pending, const core::SecretString& envelope) {
  core::SecretBytes text(envelope.size() + 1);  // zero-filled: the last byte ends the C string
  std::memcpy(text.data(), envelope.data(), envelope.size());
  webkit_script_message_reply_return_error_message(pending->reply, reinterpret_cast<const char*>(text.data()));
}

// `after_success` runs on the loop once a successful answer has been handed over.
Reply make_reply(std::shared_ptr<PendingReply> pending, std::function<void()> after_success = {}) {
  return [pending = std::move(pending), after_success = std::move(after_success)](Answer answer) {
    if (pending->answered.exchange(true)) {  // exactly one answer reaches the page
      wipe_answer(answer);
      return;
    }
    const bool succeeded = answer.has_value();
    // Written here, on the answering thread: what travels to the loop is only
    // the self-wiping text.
    auto envelope = std::make_shared<const core::SecretString>(encode_answer(std::move(answer)));
    post_to_main_loop([pending, envelope, after = succeeded ? after_success : std::function<void()>()] {
      settle(pending, *envelope);
      scrub_stack();  // the engine copied the answer on this stack
      if (after) after();
    });
  };
}

gboolean handle_message(JSCValue* value, WebKitScriptMessageReply* reply, BridgeHost* host) {
  // Anything that does not show this launch's key is dropped unanswered (the
  // page sees undefined); every other message is answered, a refusal
  // included. The message is its JSON text: turning an object into text here
  // would leave a JavaScript copy of it, arguments and all.
  if (!jsc_value_is_string(value)) return FALSE;
  // A message over the size limit is copied too: JavaScriptCore tells a
  // string's length only by copying it. It is refused unparsed all the same.
  GCharPtr text(jsc_value_to_string(value));
  if (!text) return FALSE;
  auto call = decode_call_message(text.get(), host->key);
  wipe_c_string(text.get());  // it carried the arguments, a master password among them
  if (!call && call.error().fault == MessageFault::wrong_key) return FALSE;

  auto pending = std::make_shared<PendingReply>(
      webkit_script_message_reply_ref(reply),
      static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value))));
  const bool renews = call && !host->renews_page_after.empty() && call->command == host->renews_page_after;
  const Reply answer = make_reply(pending, renews ? host->renew_page : std::function<void()>());
  if (!call) {
    answer(std::unexpected(refusal_text(call.error().fault)));
    return TRUE;
  }
  deliver_call(*call,
               [host](std::string_view name, const nlohmann::json& args, Reply reply) {
                 return (*host->handler)(*host->states, name, args, std::move(reply));
               },
               answer);
  return TRUE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  gboolean handled = FALSE;
  try {
    handled = handle_message(value, reply, static_cast<BridgeHost*>(data));
  } catch (...) {
    // Out of memory: the call is dropped; nothing may unwind into WebKit.
  }
  // The message, and a synchronous command's work and answer, passed through this stack.
  scrub_stack();
  return handled;
}

// Only the page of this launch can say it is shown; there is nothing to answer.
gboolean on_shown(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply*, gpointer data) {
  auto* host = static_cast<BridgeHost*>(data);
  if (!jsc_value_is_string(value)) return FALSE;
  GCharPtr text(jsc_value_to_string(value));
  if (text && host->key == text.get() && host->page_shown) host->page_shown(manager);
  return FALSE;
}

// A count of the key events the page was handed; nothing to answer.
void on_key_count(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
  auto* host = static_cast<BridgeHost*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!host->page_key_count || !jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  if (text) host->page_key_count(manager, text.get());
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
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, shown_channel, nullptr);
  const std::string shown_signal = std::string("script-message-with-reply-received::") + shown_channel;
  g_signal_connect(manager, shown_signal.c_str(), G_CALLBACK(on_shown), host);
  const std::string keys_signal = std::string("script-message-received::") + keys_channel;
  g_signal_connect(manager, keys_signal.c_str(), G_CALLBACK(on_key_count), host);
  webkit_user_content_manager_register_script_message_handler(manager, keys_channel);

  std::string source = bridge_script_with_key(host->key);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  sodium_memzero(source.data(), source.size());
}

}  // namespace zuvavir::desktop
