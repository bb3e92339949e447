// release-marker: stands in for a newly released program in the
// self-update tests. Writes its arguments, one per line, to the file that
// SELF_UPDATE_MARKER names, and exits.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* marker = std::getenv("SELF_UPDATE_MARKER");
  if (marker == nullptr) return 2;
  std::FILE* out = std::fopen(marker, "w");
  if (out == nullptr) return 3;
  for (int i = 0; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
  return std::fclose(out) == 0 ? 0 : 4;
}
