/* The child the process and game-callback tests start: one behaviour per first argument. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void writeAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(STDOUT_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      exit(70);
    }
    data += written;
    size -= (size_t)written;
  }
}

static void sleepMs(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

/* "bursts BYTES": BYTES bytes of a counting pattern, written in uneven bursts with pauses. */
static int bursts(long total) {
  static char block[70000];
  long sent = 0;
  for (int round = 0; sent < total; ++round) {
    long size = 1 + (round * 7919L) % (long)sizeof block;
    if (size > total - sent) size = total - sent;
    for (long i = 0; i < size; ++i) block[i] = (char)('a' + (sent + i) % 26);
    writeAll(block, (size_t)size);
    sent += size;
    if (round % 8 == 0) sleepMs(1);
  }
  return 0;
}

/* "args ...": every argument as "<length>:<text>\n", then what stdin gave and the working
   directory. */
static int args(int argc, char** argv) {
  char line[8192];
  for (int i = 2; i < argc; ++i) {
    int n = snprintf(line, sizeof line, "%zu:%s\n", strlen(argv[i]), argv[i]);
    writeAll(line, (size_t)n);
  }
  char byte;
  ssize_t got = read(STDIN_FILENO, &byte, 1);
  writeAll(got == 0 ? "stdin:eof\n" : "stdin:data\n", 10);
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == NULL) return 71;
  int n = snprintf(line, sizeof line, "cwd:%s\n", cwd);
  writeAll(line, (size_t)n);
  return 0;
}

/* "background": leaves a child behind that holds stdout for 60 s; prints its pid first. */
static int background(void) {
  pid_t child = fork();
  if (child < 0) return 72;
  if (child == 0) {
    sleepMs(60000);
    _exit(0);
  }
  char line[64];
  int n = snprintf(line, sizeof line, "%d\n", (int)child);
  writeAll(line, (size_t)n);
  return 0;
}

/* "wait FILE": runs until FILE exists (at most 30 s). */
static int waitFor(const char* file) {
  struct stat info;
  for (int i = 0; i < 3000 && stat(file, &info) != 0; ++i) sleepMs(10);
  return 0;
}

/* "lines N" and "xml N": a game's plain log lines or log4j XML events. */
static int lines(long count, int xml) {
  static char buffer[1 << 16];
  size_t used = 0;
  for (long i = 0; i < count; ++i) {
    if (used > sizeof buffer - 512) {
      writeAll(buffer, used);
      used = 0;
    }
    if (xml)
      used += (size_t)snprintf(buffer + used, sizeof buffer - used,
                               "<log4j:Event logger=\"ab.c\" timestamp=\"%ld\" level=\"INFO\" "
                               "thread=\"Render thread\"><log4j:Message><![CDATA[Loaded %ld "
                               "chunks around the spawn point]]></log4j:Message></log4j:Event>\n",
                               1700000000000L + i, i);
    else
      used += (size_t)snprintf(buffer + used, sizeof buffer - used,
                               "[12:00:00] [Render thread/INFO]: Loaded %ld chunks around the "
                               "spawn point\n",
                               i);
  }
  writeAll(buffer, used);
  return 0;
}

/* "env NAME...": "NAME=value\n" for each NAME, or "NAME unset\n". */
static int env(int argc, char** argv) {
  char line[8192];
  for (int i = 2; i < argc; ++i) {
    const char* value = getenv(argv[i]);
    int n = value ? snprintf(line, sizeof line, "%s=%s\n", argv[i], value)
                  : snprintf(line, sizeof line, "%s unset\n", argv[i]);
    writeAll(line, (size_t)n);
  }
  return 0;
}

/* "signals": the signals it started with blocked, and those ignored, as "blocked:<n> ignored:<n>"
   (counts of SIGINT, SIGTERM and SIGPIPE in each set). */
static int signals(void) {
  sigset_t blocked;
  if (sigprocmask(SIG_BLOCK, NULL, &blocked) != 0) return 72;
  const int watched[] = {SIGINT, SIGTERM, SIGPIPE};
  int nBlocked = 0;
  int nIgnored = 0;
  for (size_t i = 0; i < sizeof watched / sizeof watched[0]; ++i) {
    struct sigaction action;
    if (sigaction(watched[i], NULL, &action) != 0) return 72;
    nBlocked += sigismember(&blocked, watched[i]) == 1;
    nIgnored += action.sa_handler == SIG_IGN;
  }
  char line[64];
  int n = snprintf(line, sizeof line, "blocked:%d ignored:%d\n", nBlocked, nIgnored);
  writeAll(line, (size_t)n);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const char* mode = argv[1];
  if (strcmp(mode, "bursts") == 0 && argc == 3) return bursts(atol(argv[2]));
  if (strcmp(mode, "print") == 0 && argc >= 3) {
    /* "print TEXT [CODE]": TEXT as it is (no line feed added), then exit with CODE. */
    writeAll(argv[2], strlen(argv[2]));
    return argc > 3 ? atoi(argv[3]) : 0;
  }
  if (strcmp(mode, "exit") == 0 && argc == 3) return atoi(argv[2]);
  if (strcmp(mode, "signal") == 0 && argc == 3) {
    signal(atoi(argv[2]), SIG_DFL);
    raise(atoi(argv[2]));
    return 73;
  }
  if (strcmp(mode, "args") == 0) return args(argc, argv);
  if (strcmp(mode, "signals") == 0) return signals();
  if (strcmp(mode, "env") == 0) return env(argc, argv);
  if (strcmp(mode, "background") == 0) return background();
  if (strcmp(mode, "wait") == 0 && argc == 3) return waitFor(argv[2]);
  if (strcmp(mode, "lines") == 0 && argc == 3) return lines(atol(argv[2]), 0);
  if (strcmp(mode, "xml") == 0 && argc == 3) return lines(atol(argv[2]), 1);
  return 64;
}
