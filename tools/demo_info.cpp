// demo_info: what a demo file holds, read as the client reads it: its header, the number of
// whole records, their length in time, and whether the file ends with them or is cut short.
//
//   demo_info FILE.demo
//
// Exits 0 for a demo, 1 for a file that is none (the reason on stderr).
#include "net/demo.h"

#include <cinttypes>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.demo\n", argv[0]);
        return 2;
    }
    DemoReader r;
    char       error[256];
    if (!demo_open(&r, argv[1], error, sizeof(error))) {
        fprintf(stderr, "%s: %s\n", argv[1], error);
        return 1;
    }
    printf("file        %s (%zu bytes)\n", argv[1], r.size);
    printf("server      %s (%s), protocol version %u\n", r.header.server_name, r.header.address,
           (unsigned)r.header.protocol_version);
    printf("started     %" PRId64 " (seconds since 1970, UTC)\n", r.header.start_time);
    printf("records     %u over %.3f s\n", (unsigned)r.records, r.duration_ms / 1000.0);
    if (r.stop == DEMO_CUT)
        printf("ends        cut short at byte %zu\n", r.stop_offset);
    else
        printf("ends        with its last record\n");
    demo_close(&r);
    return 0;
}
