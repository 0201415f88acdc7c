#pragma once
// Every web process of the console is not dumpable before it loads a page, as
// the console itself is not: the page holds what the administrator types and
// what the vault answers. The web engine loads the console's extension
// (page_extension/) into each web process it starts, the first, the fresh
// page's and one that replaces an ended process alike; the extension makes
// its process non-dumpable and then tells each page's view so. A view is
// served nothing of the page until its process has.

#include <expected>
#include <string>

#include <webkit2/webkit2.h>

namespace zuvavir::desktop {

// Before anything loads in `context`: its web processes load the extension
// from the folder beside the program, as it was when checked (see
// private_folder.hpp). The reason when it is not there as it must be.
std::expected<void, std::string> load_page_extension(WebKitWebContext* context);

// Loads `uri` in `view` of such a context, the one way its pages load: the
// engine starts the view's web process meanwhile, and only a process started
// then gets the checked folder. The engine's network process, which loads no
// extension, never does, not when it is started again either.
void load_in_page_process(WebKitWebView* view, const std::string& uri);

// For each new view: hears its process say it is not dumpable.
void watch_page_process(WebKitWebView* view);
// Once the view's process has ended: the next one has to say so anew.
void forget_page_process(WebKitWebView* view);
bool page_process_is_private(WebKitWebView* view);

}  // namespace zuvavir::desktop
