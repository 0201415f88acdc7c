// The session-storage entry a renewed page keeps: only short plain texts
// travel, and the script that hands the value over stores it only where the
// page's storage lacks the key, and never throws into the page.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>
#include <string>

#include "shell/gtk/session_entry.hpp"

namespace {

using zuvavir::desktop::is_plain_entry_text;
using zuvavir::desktop::session_entry_script;

TEST(SessionEntry, OnlyShortPlainTextsAreCarried) {
  const struct {
    std::string text;
    bool plain;
  } cases[] = {
      {"users", true},
      {"zuvavir.tab", true},
      {"a_b-C9", true},
      {std::string(64, 'a'), true},
      {"", false},
      {std::string(65, 'a'), false},
      {"two words", false},
      {"it's", false},
      {"\");alert(1);//", false},
      {"</script>", false},
      {"caf\xc3\xa9", false},
      {std::string("nul\0byte", 8), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_entry_text(c.text), c.plain) << c.text;
}

struct ContextUnref {
  void operator()(JSCContext* context) const { g_object_unref(context); }
};

// The script run in a bare JavaScript context whose `sessionStorage` is the
// stand-in `storage` declares over `store`; gives the store afterwards as
// JSON, or the exception's message.
std::string run_against(const std::string& storage, const std::string& script) {
  std::unique_ptr<JSCContext, ContextUnref> context(jsc_context_new());
  const std::string source = "var store = {};" + storage + script + "; JSON.stringify(store)";
  JSCValue* result = jsc_context_evaluate(context.get(), source.c_str(), -1);
  std::string text;
  if (JSCException* thrown = jsc_context_get_exception(context.get())) {
    text = std::string("threw ") + jsc_exception_get_message(thrown);
  } else {
    char* json = jsc_value_to_string(result);
    text = json;
    g_free(json);
  }
  g_object_unref(result);
  return text;
}

class SessionEntryScript : public testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    // JavaScriptCore releases its shared pointers through this binary's
    // instrumented copy of the libstdc++ template, which UBSan's vptr check
    // takes for a bad object.
    GTEST_SKIP() << "JavaScriptCore in an instrumented binary";
#endif
  }
};

TEST_F(SessionEntryScript, TheValueIsStoredOnlyWhereTheKeyIsAbsent) {
  const std::string storage =
      "var sessionStorage = { getItem: (k) => (k in store ? store[k] : null),"
      " setItem: (k, v) => { store[k] = String(v); } };";
  const std::string script = session_entry_script("zuvavir.tab", "users");
  EXPECT_EQ(run_against(storage, script), R"({"zuvavir.tab":"users"})");
  EXPECT_EQ(run_against("store['zuvavir.tab'] = 'groups';" + storage, script), R"({"zuvavir.tab":"groups"})");
  EXPECT_EQ(run_against("store.other = 'x';" + storage, script), R"({"other":"x","zuvavir.tab":"users"})");
}

TEST_F(SessionEntryScript, RefusedStorageLeavesThePageToItsDefault) {
  const std::string script = session_entry_script("zuvavir.tab", "users");
  EXPECT_EQ(run_against("var sessionStorage = { getItem() { throw new Error('refused'); } };", script), "{}");
  EXPECT_EQ(run_against("", script), "{}");  // no storage at all
}

}  // namespace
