/* Links both installed libraries and checks one known result of each. */
#include <stdio.h>
#include <tavrola_features.h>
#include <tavrola_lib.h>

int main(void) {
  const uint8_t first[4] = {128, 129, 0, 0};
  const uint8_t second[4] = {10, 10, 200, 9};
  uint8_t merged[4] = {7, 7, 7, 7};
  combine_results(first, second, 2, 2, 10, merged);
  if (merged[0] != 0 || merged[1] != 0 || merged[2] != 0 || merged[3] != 255) {
    fprintf(stderr, "combine_results gave %d %d %d %d\n", merged[0], merged[1], merged[2],
            merged[3]);
    return 1;
  }

  /* One ink pixel at column 3, row 1 of a 5 x 5 component: its own
     normalised coordinates, no spread. */
  uint8_t cc[25] = {0};
  cc[3 + 5 * 1] = 255;
  double stats[5];
  compute_stats_CPU(cc, 5, stats, 0);
  if (stats[0] != (3 - 2.5) / 2.5 || stats[1] != (1 - 2.5) / 2.5 || stats[2] != 0.0 ||
      stats[3] != 0.0 || stats[4] != 0.0) {
    fprintf(stderr, "compute_stats_CPU gave %g %g %g %g %g\n", stats[0], stats[1], stats[2],
            stats[3], stats[4]);
    return 1;
  }
  puts("C consumer: ok");
  return 0;
}
