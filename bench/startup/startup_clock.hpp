#pragma once

/*
 * The clocks of the start-up benchmarks, shared so that the shell and the
 * bare WebKitGTK program are timed by the same rules. Each program takes
 * CLOCK_MONOTONIC first thing in main() and, when its page's first script
 * reports, prints
 *
 *   first_script_ms_since_main <t>            (from that first clock reading)
 *   first_script_ms_since_process_start <t>   (from /proc/self/stat; 10 ms steps)
 *   first_script_ms_since_launch <t>          (only when MV_BENCH_LAUNCH is set)
 *
 * MV_BENCH_LAUNCH is the wall-clock time, in microseconds since the epoch,
 * taken by the launching shell just before it executes the program (bash:
 * ${EPOCHREALTIME/[.,]/}); the last figure therefore includes loading the
 * program and its libraries, to the microsecond.
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace startup_clock {

inline double ms_between(const struct timespec& a, const struct timespec& b) {
    return (double)(b.tv_sec - a.tv_sec) * 1e3 + (double)(b.tv_nsec - a.tv_nsec) / 1e6;
}

/* The age of this process in milliseconds: now on the boot-time clock less
 * the start time the kernel recorded (field 22 of /proc/self/stat, in clock
 * ticks since boot). Negative when it cannot be read. */
inline double process_age_ms() {
    char buf[1024];
    FILE* f = fopen("/proc/self/stat", "r");
    if (!f) return -1;
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    /* The command name (field 2) may hold spaces; count fields after its ")". */
    char* p = strrchr(buf, ')');
    if (!p) return -1;
    p += 2; /* field 3 */
    for (int field = 3; field < 22 && p; ++field) {
        p = strchr(p, ' ');
        if (p) ++p;
    }
    if (!p) return -1;
    unsigned long long start_ticks = strtoull(p, NULL, 10);
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    double now_ms = (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
    return now_ms - (double)start_ticks * 1e3 / (double)sysconf(_SC_CLK_TCK);
}

/* Milliseconds since the launcher's MV_BENCH_LAUNCH, or a negative number
 * when it is not set or not a number. */
inline double launch_age_ms() {
    const char* text = getenv("MV_BENCH_LAUNCH");
    if (!text || !*text) return -1;
    char* end = NULL;
    unsigned long long launch_us = strtoull(text, &end, 10);
    if (*end != '\0') return -1;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    double now_us = (double)now.tv_sec * 1e6 + (double)now.tv_nsec / 1e3;
    return (now_us - (double)launch_us) / 1e3;
}

/* Prints the figures for a first script that reports now. */
inline void print_first_script(const struct timespec& main_started) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double since_main = ms_between(main_started, now);
    const double since_start = process_age_ms();
    const double since_launch = launch_age_ms();
    printf("first_script_ms_since_main %.1f\n", since_main);
    printf("first_script_ms_since_process_start %.0f\n", since_start);
    if (since_launch >= 0) printf("first_script_ms_since_launch %.1f\n", since_launch);
    fflush(stdout);
}

}  // namespace startup_clock
