// servers.txt from anywhere (a damaged or hand-edited file): any text parses without a
// fault, stays within the limits, and what is written from it reads back as itself.
#include "net/saved_servers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SavedServerList list;
    saved_servers_parse((const char*)data, size, &list);
    size_t favourites = 0, recent = 0;
    for (const SavedServer& s : list) {
        favourites += s.favourite;
        recent += s.recent;
        if (!s.favourite && !s.recent)
            abort();
        if (memchr(s.identifier, 0, sizeof(s.identifier)) == nullptr || memchr(s.name, 0, sizeof(s.name)) == nullptr)
            abort();
    }
    if (favourites > SAVED_FAVOURITES_MAX || recent > SAVED_RECENT_MAX)
        abort();
    std::vector<char> first, second;
    saved_servers_format(list, &first);
    SavedServerList back;
    saved_servers_parse(first.data(), first.size(), &back);
    saved_servers_format(back, &second);
    if (first != second || back.size() != list.size()) {
        fprintf(stderr, "servers.txt did not read back as written\n");
        abort();
    }
    return 0;
}
