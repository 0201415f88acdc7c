#pragma once
// Between the console and the extension it has loaded into its web processes.

namespace zuvavir::desktop {

// From a page's web process to the page's view: this process is not dumpable.
inline constexpr const char* private_page_process_message = "zuvavir-private-page-process";

}  // namespace zuvavir::desktop
