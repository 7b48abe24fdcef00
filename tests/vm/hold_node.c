/* Holds a device node open, as another program using the device would
 * (a backup holding a tape): opens it for reading and writing without
 * waiting for the medium, says "held" on standard output and sleeps until
 * it is killed. A tape node opened this way refuses a second open (EBUSY).
 *   hold_node NODE */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: hold_node NODE\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    printf("cannot hold %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  printf("held %s\n", argv[1]);
  fflush(stdout);
  for (;;) pause();
}
