/* The baseline for the transfer benchmark: COUNT writes of one 65-byte output
 * report (report ID 0 and 64 bytes) to a hidraw node, back to back. Prints the
 * seconds taken. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: hidraw-write-loop /dev/hidrawN COUNT\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDWR);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  const long count = strtol(argv[2], NULL, 10);
  unsigned char report[65];
  memset(report, 0, sizeof report);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (long i = 0; i < count; ++i) {
    report[1] = (unsigned char)i;
    if (write(fd, report, sizeof report) != (ssize_t)sizeof report) {
      perror("write");
      return 1;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  printf("%.3f\n", (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9);
  close(fd);
  return 0;
}
