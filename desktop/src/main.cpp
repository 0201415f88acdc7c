#include "lib.hpp"
#include "shell/symbol_binding.hpp"

int main(int argc, char** argv) {
  zuvavir::desktop::bind_all_symbols_at_start(argv);
  zuvavir::desktop::prepare_process();
  zuvavir::desktop::run_app(zuvavir::desktop::parse_launch_options(argc, argv));
}
