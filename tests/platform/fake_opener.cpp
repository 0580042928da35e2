// A stand-in for the desktop's opener, for the shell execute tests: installed as "xdg-open" in
// a folder on PATH, it appends its arguments, each on a line of its own, and then an empty line
// to the file named by $TERVIK_FAKE_OPENER_LOG, and ends with 0 (1 without that variable).
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  const char* log = std::getenv("TERVIK_FAKE_OPENER_LOG");
  if (log == nullptr) return 1;
  std::ofstream out(log, std::ios::app);
  for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  out << '\n';
  return out ? 0 : 1;
}
