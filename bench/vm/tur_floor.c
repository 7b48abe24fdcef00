/* The floor for TEST UNIT READY round trips: the bare SG_IO loop on one
 * generic node, one request block reused. Prints the seconds COUNT took.
 *   tur_floor /dev/sgN COUNT */
#include <fcntl.h>
#include <scsi/sg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int fd = open(argv[1], O_RDWR | O_NONBLOCK), count = atoi(argv[2]);
  if (fd < 0) { perror(argv[1]); return 1; }
  unsigned char cdb[6] = {0}, sense[32];
  sg_io_hdr_t h = {.interface_id = 'S', .dxfer_direction = SG_DXFER_NONE, .cmd_len = 6, .mx_sb_len = sizeof sense,
                   .cmdp = cdb, .sbp = sense, .timeout = 20000};
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  for (int i = 0; i < count; ++i)
    if (ioctl(fd, SG_IO, &h) < 0) { perror("SG_IO"); return 1; }
  clock_gettime(CLOCK_MONOTONIC, &b);
  printf("%d TEST UNIT READY commands in %.6f s\n", count, (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9);
  return 0;
}
