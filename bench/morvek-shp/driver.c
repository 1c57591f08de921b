/* Calls one shapefile entry point of libmorvek and writes its answer to a file, so it can
 * be timed as a whole process beside ogr2ogr doing the same job. */
#include <dlfcn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static char *slurp(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  char *s = malloc((size_t)n + 1);
  if (fread(s, 1, (size_t)n, f) != (size_t)n) n = 0;
  s[n] = 0;
  fclose(f);
  return s;
}

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: driver LIB read|clip SHP OUT [CLIP.geojson]\n");
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const char *out = NULL;
  if (strcmp(argv[2], "read") == 0) {
    const char *(*fn)(const char *, int32_t) = (const char *(*)(const char *, int32_t))dlsym(lib, "read_shp");
    out = fn(argv[3], 4326);
  } else {
    const char *(*fn)(const char *, const char *, bool) =
        (const char *(*)(const char *, const char *, bool))dlsym(lib, "clip_shp");
    char *clip = slurp(argv[5]);
    out = fn(argv[3], clip, false);
  }
  FILE *f = fopen(argv[4], "wb");
  fwrite(out, 1, strlen(out), f);
  fclose(f);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  fprintf(stderr, "in-process %.3f s, %zu bytes\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9, strlen(out));
  return out[0] ? 0 : 1;
}
