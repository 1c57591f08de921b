/* check_and_fix_blank and check_and_fix_overlapped of libmorvek on generated survey
 * layers: square parcels of 30 m in a grid near 102°E 25°N (WGS84, as the page sends
 * them), 1 m apart for the blanks and overlapping by 1 m for the overlaps. Prints the
 * time of each call and its time over n log n relative to the smallest layer. */
#include <dlfcn.h>
#include <math.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef const char *(*blank_fn)(const char *, bool, double, double);
typedef const char *(*overlap_fn)(const char *, bool, double);

static char *grid(int n, double size, double step) {
  const double lat0 = 25.0, lon0 = 102.0, m_lat = 1 / 111320.0, m_lon = 1 / (111320.0 * cos(lat0 * M_PI / 180));
  int cols = (int)ceil(sqrt((double)n));
  size_t cap = (size_t)n * 400 + 100, len = 0;
  char *s = malloc(cap);
  len += (size_t)sprintf(s + len, "{\"type\":\"FeatureCollection\",\"features\":[");
  for (int k = 0; k < n; ++k) {
    double x0 = (k % cols) * step, y0 = (double)(k / cols) * step;
    double w = lon0 + x0 * m_lon, e = lon0 + (x0 + size) * m_lon, so = lat0 + y0 * m_lat, no = lat0 + (y0 + size) * m_lat;
    len += (size_t)sprintf(s + len,
                           "%s{\"type\":\"Feature\",\"properties\":{\"XBH\":%d},\"geometry\":{\"type\":\"Polygon\","
                           "\"coordinates\":[[[%.9f,%.9f],[%.9f,%.9f],[%.9f,%.9f],[%.9f,%.9f],[%.9f,%.9f]]]}}",
                           k ? "," : "", k, w, so, e, so, e, no, w, no, w, so);
  }
  sprintf(s + len, "]}");
  return s;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: driver LIB [N...]\n");
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  blank_fn blank = (blank_fn)dlsym(lib, "check_and_fix_blank");
  overlap_fn overlap = (overlap_fn)dlsym(lib, "check_and_fix_overlapped");
  int sizes[16] = {500, 2000, 10000}, count = 3;
  if (argc > 2) {
    count = 0;
    for (int i = 2; i < argc && count < 16; ++i) sizes[count++] = atoi(argv[i]);
  }
  printf("%-26s %8s %10s %12s %14s\n", "operation", "parcels", "seconds", "result bytes", "vs n log n");
  for (int op = 0; op < 2; ++op) {
    double base = 0;
    for (int i = 0; i < count; ++i) {
      int n = sizes[i];
      char *layer = op == 0 ? grid(n, 30, 31) : grid(n, 30, 29);
      double t0 = now();
      const char *out = op == 0 ? blank(layer, true, 0, 1) : overlap(layer, true, 0);
      double t = now() - t0;
      double per = t / (n * log((double)n));
      if (i == 0) base = per;
      printf("%-26s %8d %10.3f %12zu %13.2fx%s\n", op == 0 ? "check_and_fix_blank" : "check_and_fix_overlapped", n, t,
             strlen(out), per / base, *out ? "" : "  (failed)");
      free(layer);
    }
  }
  return 0;
}
