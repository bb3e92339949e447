// Entry point: hands the embedded page to the shell, which runs the program.
#include "shell/embedded_page.h"
#include "shell/shell_app.h"

int main(int argc, char** argv) { zyq::shell::run_app(argc, argv, zyq::shell::embedded_page_assets()); }
