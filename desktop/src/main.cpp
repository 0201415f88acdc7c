#include "lib.hpp"

int main(int argc, char** argv) {
  zuvavir::desktop::prepare_process();
  zuvavir::desktop::run_app(zuvavir::desktop::parse_launch_options(argc, argv));
}
