/* Runs two commands N times each, one after the other in turn, with their
 * output thrown away, and prints each run's wall time in microseconds:
 *   interleave N "A ARGS" "B ARGS"   ->  lines "a US" and "b US"
 * Words are split at blanks; no quoting. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Run(char* command) {
  char* words[32];
  int n = 0;
  char* copy = strdup(command);
  for (char* w = strtok(copy, " "); w != NULL && n < 31; w = strtok(NULL, " ")) words[n++] = w;
  words[n] = NULL;
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(words[0], words);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  clock_gettime(CLOCK_MONOTONIC, &b);
  free(copy);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "interleave: %s failed (%d)\n", command, status);
    exit(1);
  }
  return (b.tv_sec - a.tv_sec) * 1e6 + (b.tv_nsec - a.tv_nsec) / 1e3;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int n = atoi(argv[1]);
  for (int i = 0; i < n; ++i) {
    printf("a %.0f\n", Run(argv[2]));
    printf("b %.0f\n", Run(argv[3]));
  }
  return 0;
}
