// The application context and the thread it is built on.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "app/context_thread.hpp"
#include "app/process_setup.hpp"

namespace {

using namespace zuvavir::desktop;

// Built from an empty asset set, so none of these values may depend on the page files.
TEST(AppContext, SettingsOfTheOneWindowAndThePackage) {
  const AppContext ctx = make_app_context({});
  EXPECT_EQ(ctx.settings.product_name, "Zuvavir Admin");
  EXPECT_EQ(ctx.settings.version, "0.1.0");
  EXPECT_EQ(ctx.settings.identifier, "com.corvix.zuvavir-admin");
  EXPECT_EQ(ctx.settings.content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
  // ASSERT, not EXPECT: the next line takes element 0, which must exist.
  ASSERT_EQ(ctx.settings.windows.size(), 1u);
  const WindowSettings& w = ctx.settings.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Zuvavir Admin");
  EXPECT_EQ(w.content, "index.html");
  EXPECT_EQ(w.inner_size.width, 1450);
  EXPECT_EQ(w.inner_size.height, 820);
  EXPECT_EQ(w.min_inner_size.width, 1100);
  EXPECT_EQ(w.min_inner_size.height, 600);
  EXPECT_EQ(ctx.package.name, "Zuvavir Admin");
  EXPECT_EQ(ctx.package.package_name, "zuvavir-admin");
  EXPECT_EQ(ctx.package.description.size(), 68u);
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 1u);
  EXPECT_EQ(ctx.package.version.patch, 0u);
  EXPECT_TRUE(ctx.package.version.pre_release.empty());
  EXPECT_TRUE(ctx.granted_capabilities.empty());
}

// The separators belong to neither part: "-rc.1+build.5" gives "rc.1" and "build.5". Refused are
// too few or too many numbers, a leading zero, a letter, an empty part and a sign.
TEST(AppContext, SemanticVersionTexts) {
  auto full = parse_semantic_version("1.22.333-rc.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->major, 1u);
  EXPECT_EQ(full->minor, 22u);
  EXPECT_EQ(full->patch, 333u);
  EXPECT_EQ(full->pre_release, "rc.1");
  EXPECT_EQ(full->build, "build.5");
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.x.3", "1..3", "-1.2.3"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

TEST(AppContext, WindowIconIsAShieldOnARoundedDarkSquare) {
  const WindowIcon icon = make_default_window_icon();
  // The icon is 32 pixels wide, row after row, with 4 bytes a pixel and alpha last: pixel(2, 16)
  // starts at byte (16 * 32 + 2) * 4 = 2056.
  auto pixel = [&](int x, int y) { return &icon[static_cast<std::size_t>((y * 32 + x) * 4)]; };
  EXPECT_EQ(pixel(0, 0)[3], 0);             // rounded corner: transparent
  EXPECT_EQ(pixel(2, 16)[3], 255);          // dark square
  EXPECT_LT(pixel(2, 16)[0], 40);
  // Colours are held to ranges, so a slightly different shade passes while a moved or missing
  // shape does not.
  const std::uint8_t* shield = pixel(9, 9);  // amber body
  EXPECT_GT(shield[0], 200);
  EXPECT_GT(shield[1], 120);
  EXPECT_LT(shield[2], 80);
  const std::uint8_t* check = pixel(14, 17);  // dark check mark
  EXPECT_LT(check[0], 60);
}

// The builder runs on the new thread and writes to this test's locals through the captured
// references; they are read only after build_context_on_thread has returned.
TEST(ContextThread, BuildsOnANamedThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  // Linux thread names take at most 16 bytes with the ending null, and pthread_getname_np needs a
  // buffer of at least that size.
  char name[16] = {};
  auto ctx = build_context_on_thread({}, [&](AppAssets assets) {
    pthread_attr_t attr;
    // Fills attr with the running thread's real values, not the defaults; it then owns memory that
    // pthread_attr_destroy releases.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    return make_app_context(assets);
  });
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->settings.product_name, "Zuvavir Admin");
  // At least, since the thread library may give more than was asked for.
  EXPECT_GE(stack, context_thread_stack_bytes);
  EXPECT_STREQ(name, context_thread_name);
}

// The lambda needs its written return type: its body only throws, so the deduced type would be
// void.
TEST(ContextThread, FailingBuilderIsReportedByItsThread) {
  testing::internal::CaptureStderr();
  auto ctx = build_context_on_thread({}, [](AppAssets) -> AppContext { throw std::runtime_error("no luck"); });
  // Capturing ends before the first ASSERT, which may leave the test early and would otherwise
  // leave stderr captured.
  const std::string report = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error().failure, ContextThreadFailure::builder);
  EXPECT_EQ(report, "thread 'context-create' failed: no luck\n");
}

// An int carries no message, so the report says "unknown failure". Were the build to succeed, the
// child process would exit with 0 and the test would fail, as 101 is expected.
TEST(ContextThread, FailedBuildEndsTheProcessWith101) {
  EXPECT_EXIT(
      {
        auto ctx = build_context_on_thread({}, [](AppAssets) -> AppContext { throw 7; });
        if (!ctx) fatal_exit("creating the application context failed");
        std::exit(0);
      },
      testing::ExitedWithCode(101), "thread 'context-create' failed: unknown failure\ncreating the application context failed");
}

// Leaves address space for a little more than what is mapped already, so no
// 8 MiB stack fits; prints the reported system error and exits 0 on a spawn failure.
[[noreturn]] void build_without_room_for_a_stack() {
  // The first number in statm is the size of the process's whole address space, counted in pages.
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  // With 50000 pages of 4096 bytes the limit is 204800000 + 2097152 = 206897152 bytes: 2 MiB to
  // spare, where the stack alone needs 8 MiB.
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2u << 20);
  const rlimit cap{limit, limit};
  // Soft and hard limit are both lowered for the rest of the process, so this may run only in a
  // process that ends here.
  setrlimit(RLIMIT_AS, &cap);
  bool built = false;
  // The flag tells a thread that never started from one that ran the builder and failed later.
  auto ctx = build_context_on_thread({}, [&built](AppAssets assets) {
    built = true;
    return make_app_context(assets);
  });
  // Every other outcome exits with 1, which the calling test takes as a failure.
  if (ctx || built || ctx.error().failure != ContextThreadFailure::spawn) std::exit(1);
  std::fprintf(stderr, "%s\n", ctx.error().detail.c_str());
  std::exit(0);
}

// Error 11 is EAGAIN, which pthread_create returns when it cannot get memory for the stack. The
// pattern is anchored at both ends, so the child may print nothing else.
TEST(ContextThread, ThreadThatCannotStartNamesTheSystemError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow address space, so no RLIMIT_AS leaves room "
                  "for the process itself";
#endif
  // A fresh process: a forked one could reuse the stack glibc cached from an earlier thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_without_room_for_a_stack(), testing::ExitedWithCode(0),
              "^Resource temporarily unavailable \\(os error 11\\)\n$");
}

TEST(LaunchOptions, ReadsTheAutomationFlagAndTheRequestsAnsweredWithoutAWindow) {
  using Request = LaunchOptions::Request;
  struct Row {
    std::vector<std::string> arguments;
    bool automation;
    Request request;
  };
  // The first request on the command line wins, so "--version --help" asks for the version, and
  // the automation flag is read beside it. Unknown options are passed over, and names must match
  // exactly: "--Version" and "--help=x" count as unknown.
  const Row rows[] = {
      {{}, false, Request::window},
      {{"--other"}, false, Request::window},
      {{"--automation", "--automation"}, true, Request::window},
      {{"--help"}, false, Request::usage},
      {{"--version"}, false, Request::version},
      {{"--version", "--help"}, false, Request::version},
      {{"--automation", "--help", "--version"}, true, Request::usage},
      {{"-help", "--Version", "--help=x"}, false, Request::window},
  };
  for (const Row& row : rows) {
    std::vector<std::string> strings = {"zuvavir-admin"};
    strings.insert(strings.end(), row.arguments.begin(), row.arguments.end());
    // The pointers lead into the strings, so the vector of strings must be complete before they
    // are taken and must not grow afterwards.
    std::vector<char*> argv;
    for (std::string& text : strings) argv.push_back(text.data());
    argv.push_back(nullptr);
    // The count leaves out the ending null pointer, as in a real main.
    const LaunchOptions options = parse_launch_options(static_cast<int>(strings.size()), argv.data());
    EXPECT_EQ(options.automation, row.automation) << ::testing::PrintToString(row.arguments);
    EXPECT_EQ(options.request, row.request) << ::testing::PrintToString(row.arguments);
  }
}

}  // namespace
